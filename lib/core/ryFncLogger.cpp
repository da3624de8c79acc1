/*
 * Implements ryFncLogger. The constructor checks that the log exists and is enabled for the level,
 * and only then formats the text, records a monotonic start time, sets mActive and writes the
 * "==>" line. The destructor writes the "<==" line with the elapsed time only when mActive is set,
 * so a disabled logger costs no formatting.
 */
#include "ryFncLogger.h"

#include "ryLog.h"

namespace {

struct timespec MonotonicNow() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int ElapsedMs(const struct timespec& start, const struct timespec& end) {
    // The monotonic clock ignores wall-clock changes. Example: from 1.9 s to 3.1 s gives 2000 +
    // (-800) = 1200 ms; results above INT_MAX are clamped.
    long long ms = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

} // namespace

ryFncLogger::ryFncLogger(ryLog* log, uint32_t level, const char* fmt, ...) : mLevel(level) {
    if (!log || !log->IsEnabledAtAll() || !log->IsEnabled(level))
        return;
    mStart = MonotonicNow();
    va_list args;
    va_start(args, fmt);
    mText.FormatV(fmt, args, false);
    va_end(args);
    mActive = true;
    // The destructor writes through GetLog(), so the log is handed over here.
    SetLog(log);
    ryString line("==> ");
    line.Append(mText);
    log->Write(level, line.GetText());
}

ryFncLogger::~ryFncLogger() {
    if (!mActive)
        return;
    ryString duration;
    duration.FormatDurationMs(ElapsedMs(mStart, MonotonicNow()));
    ryString line;
    line.Format("<== %s, %s", mText.GetText(), duration.GetText());
    GetLog()->Write(mLevel, line.GetText());
}
