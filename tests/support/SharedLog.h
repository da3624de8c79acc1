#pragma once

#include "ryLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A log that any thread may write and a test waits on: it keeps every line, whatever the
// level mask (which starts at 0, so only level 0 is written unless a test sets more).
class SharedLog : public ryLog {
public:
    SharedLog() { SetMask(0); }

    // Waits up to ms for a line that contains text.
    bool WaitFor(const std::string& text, int32_t ms) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& line : mLines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    bool Contains(const std::string& text) { return WaitFor(text, 0); }

protected:
    void WriteLog(const char* text, int32_t) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.emplace_back(text);
        }
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};
