#pragma once

#include "ryStopWatch.h"

#include <cstdint>

// One limit for a call that may wait several times: timeoutMs from the call's start, however
// the waits fall. A peer that sends a byte now and then must not stretch a read for ever.
// A timeout of 0 or less means no waiting at all.
class ryDeadline {
public:
    explicit ryDeadline(int32_t timeoutMs)
        : mEndMs(timeoutMs > 0 ? ryStopWatch::NowMs() + timeoutMs : 0), mWaits(timeoutMs > 0) {}

    bool Waits() const { return mWaits; }
    // Milliseconds still to wait; 0 once the limit has passed, and always without waiting.
    int32_t LeftMs() const {
        if (!mWaits)
            return 0;
        int64_t left = mEndMs - ryStopWatch::NowMs();
        return left > 0 ? int32_t(left) : 0;
    }

private:
    int64_t mEndMs;
    bool mWaits;
};
