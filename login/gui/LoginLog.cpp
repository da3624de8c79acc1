/*
 * Holds one process-wide tee log that writes to standard error from the start and also to the log
 * file once Use gets a nonzero mask. Attachment adds a log window to that same tee and removes it
 * again.
 */
#include "LoginLog.h"

#include "LoginFiles.h"

#include <memory>

namespace {

struct ProcessLog {
    ProcessLog() { tee.Add(&stdErr); }
    ryStdErrLog stdErr;
    std::unique_ptr<ryFileLog> file;
    ryTeeLog tee;
};

// Made on first use and deliberately never destroyed (threads may log until the very end).
ProcessLog& Process() {
    static ProcessLog* log = new ProcessLog;
    return *log;
}

} // namespace

ryTeeLog& LoginLog::Get() {
    return Process().tee;
}

void LoginLog::Use(uint32_t mask) {
    ProcessLog& log = Process();
    // Bits only accumulate here; no call clears them.
    log.tee.SetMask(log.tee.GetMask() | mask);
    // The file is opened at most once, so a later Use only widens the mask.
    if (mask != 0 && !log.file) {
        log.file = LoginFiles::OpenLog();
        log.tee.Add(log.file.get());
    }
    ryLog::SetDefault(&log.tee);
}

void LoginLog::Attachment::Attach(ryLog* window) {
    // Detaching first means re-attaching never leaves the previous window in the tee.
    Detach();
    mWindow = window;
    Get().Add(window);
}

void LoginLog::Attachment::Detach() {
    if (mWindow)
        Get().Remove(mWindow);
    mWindow = nullptr;
}
