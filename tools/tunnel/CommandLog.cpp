/*
 * Queues log lines instead of writing them while held: WriteLog shortens and stores each under the
 * mutex, Release writes the queue through the base log, and TakeHeld joins it and discards it.
 */
#include "CommandLog.h"

void CommandLog::Hold() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHolding = true;
}

void CommandLog::Release() {
    std::vector<std::string> held;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHolding = false;
        // Written after the lock is dropped, so other threads' writes wait only for the swap.
        held.swap(mHeld);
    }
    for (const std::string& line : held)
        ryStdErrLog::WriteLog(line.c_str(), 0);
}

std::string CommandLog::TakeHeld() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHolding = false;
    std::string joined;
    for (const std::string& line : mHeld)
        joined += (joined.empty() ? "" : "; ") + line;
    mHeld.clear();
    return joined;
}

void CommandLog::WriteLog(const char* text, int32_t maxLength) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHolding) {
            mHeld.push_back(Shorten(text, maxLength).GetText());
            return;
        }
    }
    ryStdErrLog::WriteLog(text, maxLength);
}
