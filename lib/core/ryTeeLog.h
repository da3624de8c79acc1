#pragma once

#include "ryLog.h"
#include "ryMutex.h"

#include <vector>

// A log that passes each message on to several logs side by side (the log window, a file,
// standard error). Its own mask and maximum length decide; the other logs' masks are not
// consulted. It owns none of them: whoever adds a log removes it before destroying it.
// Any thread may log. Add and Remove wait for a message in progress, so a log that has been
// removed is no longer in use.
class ryTeeLog : public ryLog {
public:
    ryTeeLog() = default;
    // Withdraws itself as the process default when it still is.
    ~ryTeeLog() override;

    // A log added twice is written to once.
    void Add(ryLog* log);
    void Remove(ryLog* log);
    bool Contains(const ryLog* log) const;

protected:
    void WriteLog(const char* text, int32_t maxLength) override;

private:
    mutable ryMutex mMutex{"ryTeeLog::mMutex"};
    std::vector<ryLog*> mLogs;
};
