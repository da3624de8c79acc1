#include "ryDescriptorWatch.h"

#include "ryEventLoop.h"

void ryDescriptorWatch::DispatchWritable(ryEventLoop& loop) {
    loop.OnEvent(*this);
}
