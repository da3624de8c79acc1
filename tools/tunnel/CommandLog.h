#pragma once
#include "ryLog.h"

#include <mutex>
#include <string>
#include <vector>

// The program's log on standard error, which can hold its lines back while a server starts:
// a start that fails then becomes one error line (naming what the log said) instead of the
// library's diagnostics followed by the error.
// Threads: any thread writes; Hold, Release and TakeHeld from the main thread.
class CommandLog : public ryStdErrLog {
public:
    void Hold();
    // Writes what was held and stops holding.
    void Release();
    // What was held, joined by "; ", and stops holding without writing it.
    std::string TakeHeld();

protected:
    void WriteLog(const char* text, int32_t maxLength) override;

private:
    std::mutex mMutex;
    bool mHolding = false;
    std::vector<std::string> mHeld;
};
