/*
 * Fans each log message out to a list of logs it does not own; one mutex guards the list in Add,
 * Remove, Contains and WriteLog, so no log is written to while the list changes.
 */
#include "ryTeeLog.h"

#include <algorithm>

ryTeeLog::~ryTeeLog() {
    if (GetDefault() == this)
        SetDefault(nullptr);
}

void ryTeeLog::Add(ryLog* log) {
    ryMutexLocker locker(&mMutex);
    if (log && std::find(mLogs.begin(), mLogs.end(), log) == mLogs.end())
        mLogs.push_back(log);
}

void ryTeeLog::Remove(ryLog* log) {
    ryMutexLocker locker(&mMutex);
    // Erases every occurrence; a log not in the list leaves it unchanged.
    mLogs.erase(std::remove(mLogs.begin(), mLogs.end(), log), mLogs.end());
}

bool ryTeeLog::Contains(const ryLog* log) const {
    ryMutexLocker locker(&mMutex);
    return std::find(mLogs.begin(), mLogs.end(), log) != mLogs.end();
}

void ryTeeLog::WriteLog(const char* text, int32_t maxLength) {
    // Shortened once here: the logs below write what they are given whole.
    ryString line = Shorten(text, maxLength);
    ryMutexLocker locker(&mMutex);
    for (ryLog* log : mLogs)
        log->WriteText(line.GetText());
}
