/*
 * Records which readiness is being dispatched before OnEvent runs, for WasReadable and WasWritable
 * to report.
 */
#include "ryDescriptorWatch.h"

#include "ryEventLoop.h"

void ryDescriptorWatch::DispatchReadable(ryEventLoop& loop) {
    mWasReadable = true;
    loop.OnEvent(*this);
}

void ryDescriptorWatch::DispatchWritable(ryEventLoop& loop) {
    mWasReadable = false;
    loop.OnEvent(*this);
}
