#pragma once

#include "ryLog.h"
#include "ryMutex.h"
#include "ryObject.h"

#include <atomic>
#include <ctime>

// A log that appends each message, with a time-stamp prefix, to a file that it opens and closes
// per message. Rotation modes pick the file by the local date: 0 one file, 1 weekday (0..6),
// 2 day of month, 3 date (yymmdd); entering a new period overwrites that period's file.
// Any thread may log: WriteLog is serialised by mMutex. It never throws; failures are reported
// on standard error.
class ryFileLog : public ryLog, public virtual ryObject {
public:
    // The path without ".txt"; backslashes become slashes and environment references expand.
    ryFileLog(const char* path, int32_t rotationMode);

    // 0 = no limit. A file beyond it is moved to its ".backup.txt" name before the next line.
    void SetMaxFilesize(uint64_t n) override { mMaxFilesize = n; }
    uint64_t GetMaxFilesize() const override { return mMaxFilesize; }
    const ryString& GetBasePath() const { return mBasePath; }

    struct Time {
        time_t seconds;
        int32_t milliseconds;
    };

protected:
    void WriteLog(const char* text, int32_t maxLength) override;
    // The current wall-clock time; tests override it to pin a date.
    virtual Time Now() const;

private:
    // The file name for local time parts; sets periodChanged when the period text differs from
    // the remembered one (never on the first call).
    ryString MakeFileName(const struct tm& parts, bool& periodChanged);
    // Decides between append and overwrite and moves an oversized file aside; true = overwrite.
    bool PrepareFile(const ryString& name, bool overwrite, time_t now);
    void WriteLine(const ryString& name, bool overwrite, const ryString& line);
    bool IsRotating() const { return mRotationMode >= 1 && mRotationMode <= 3; }

    ryMutex mMutex{"ryFileLog::mMutex"};
    ryString mBasePath;
    int32_t mRotationMode;
    ryString mPeriod;
    bool mPeriodKnown = false;
    std::atomic<uint64_t> mMaxFilesize{250000000};
    uint64_t mCurrentSize = 0;
};
