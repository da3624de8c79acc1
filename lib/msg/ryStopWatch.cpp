/*
 * Implements two stopwatches: one in milliseconds on the monotonic clock, and one in seconds from
 * time(). Stop adds the running span to a total, which Elapsed reports while stopped.
 */
#include "ryStopWatch.h"

#include <cstdint>
#include <ctime>

int64_t ryStopWatch::NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 3 s plus 250000000 ns gives 3250 ms; any sub-millisecond remainder is
    // truncated.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ryStopWatch::Start() {
    mStartMs = NowMs();
    mRunning = true;
}

// Stop on a watch that is not running returns the accumulated total without adding it again.
int32_t ryStopWatch::Stop() {
    int32_t elapsed = Elapsed();
    if (mRunning) {
        mAccumulatedMs += elapsed;
        mRunning = false;
    }
    return elapsed;
}

int32_t ryStopWatch::Elapsed() const {
    if (!mRunning)
        return mAccumulatedMs > INT32_MAX ? INT32_MAX : int32_t(mAccumulatedMs);
    int64_t elapsed = NowMs() - mStartMs;
    // Clamped to 0..INT32_MAX, so a span beyond about 24.8 days saturates instead of wrapping.
    return elapsed < 0 ? 0 : elapsed > INT32_MAX ? INT32_MAX : int32_t(elapsed);
}

const ryString& ryStopWatch::ElapsedText() {
    mText.FormatDurationMs(Elapsed());
    return mText;
}

void ryStopWatchSec::Start() {
    mStart = time(nullptr);
    mRunning = true;
}

int32_t ryStopWatchSec::Stop() {
    int32_t elapsed = Elapsed();
    if (mRunning) {
        mAccumulated += elapsed;
        mRunning = false;
    }
    return elapsed;
}

int32_t ryStopWatchSec::Elapsed() const {
    if (!mRunning)
        return mAccumulated;
    time_t elapsed = time(nullptr) - mStart;
    return elapsed < 0 ? 0 : int32_t(elapsed);
}

const ryString& ryStopWatchSec::ElapsedText() {
    mText.FormatDuration(Elapsed());
    return mText;
}
