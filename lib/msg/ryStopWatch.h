#pragma once

#include "ryString.h"

#include <cstdint>
#include <ctime>

// Measures milliseconds on the monotonic clock. Not synchronised.
class ryStopWatch {
public:
    ryStopWatch() = default;
    virtual ~ryStopWatch() = default;

    void Start();
    // Elapsed milliseconds since Start, added to the accumulated total.
    int32_t Stop();
    // Since Start while running (never negative), else the accumulated total.
    int32_t Elapsed() const;
    bool IsRunning() const { return mRunning; }
    // FormatDurationMs of Elapsed.
    const ryString& ElapsedText();

    static int64_t NowMs();

private:
    int64_t mStartMs = 0;
    bool mRunning = false;
    int64_t mAccumulatedMs = 0;
    ryString mText;
};

// The same in whole seconds of the wall clock, rendered with FormatDuration.
class ryStopWatchSec {
public:
    ryStopWatchSec() = default;
    virtual ~ryStopWatchSec() = default;

    void Start();
    int32_t Stop();
    int32_t Elapsed() const;
    bool IsRunning() const { return mRunning; }
    const ryString& ElapsedText();

private:
    time_t mStart = 0;
    bool mRunning = false;
    int32_t mAccumulated = 0;
    ryString mText;
};
