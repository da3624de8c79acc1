#pragma once

#include <cstdint>

// Keeps one kind of log line that outsiders can cause (a junk datagram, a refused connection)
// from flooding the log: the first lines of each interval are written as they come, the rest
// are only counted, and the count is handed to the next line that may be written.
// Time is passed in, in any unit, as long as the interval is given in the same one.
// Threads: one at a time (its owner's lock or thread).
class ryLogThrottle {
public:
    ryLogThrottle(int32_t burst, int64_t interval) : mBurst(burst), mInterval(interval) {}

    // Whether a line may be written at now. When it may, held is set to the lines held back
    // since the last one written (for a summary line before it), and the count starts again.
    bool Allow(int64_t now, int64_t& held) {
        if (mStarted && now - mStart < mInterval && mWritten >= mBurst) {
            ++mHeld;
            return false;
        }
        if (!mStarted || now - mStart >= mInterval) {
            mStarted = true;
            mStart = now;
            mWritten = 0;
        }
        ++mWritten;
        held = mHeld;
        mHeld = 0;
        return true;
    }
    int64_t GetHeld() const { return mHeld; }

private:
    int32_t mBurst;
    int64_t mInterval;
    bool mStarted = false;
    int64_t mStart = 0;
    int32_t mWritten = 0;
    int64_t mHeld = 0;
};
