/*
 * Implements ryFileLog. WriteLog takes the mutex, reads the time through the overridable Now,
 * builds the "dd.mm.yy hh:mm:ss.mmm " prefix, picks the period's file name, lets PrepareFile
 * choose between append and overwrite, and writes the line through a descriptor opened and closed
 * for this one line. mCurrentSize carries the byte count of the current file between calls, and 0
 * means it must be read again from stat. Every ryException is caught and reported on standard
 * error.
 */
#include "ryFileLog.h"

#include "ryException.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file untouched for longer than this belongs to an earlier round of the rotation.
constexpr time_t kStaleSeconds = 86400;

// Closes its descriptor at the end of the scope unless Release took it out first.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (mFd >= 0)
            close(mFd);
    }
    int Get() const { return mFd; }
    int Release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

} // namespace

ryFileLog::ryFileLog(const char* path, int32_t rotationMode)
    : mBasePath(path), mRotationMode(rotationMode) {
    mBasePath.ReplaceChar('\\', '/');
    // Expansion may bring in backslashes, so they are replaced a second time.
    mBasePath.ExpandEnv(1);
    mBasePath.ReplaceChar('\\', '/');
    SetLog(this);
}

ryFileLog::Time ryFileLog::Now() const {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are reduced to whole milliseconds, 0 to 999.
    return Time{now.tv_sec, static_cast<int32_t>(now.tv_nsec / 1000000)};
}

void ryFileLog::WriteLog(const char* text, int32_t maxLength) {
    // Starting from the base path gives the error report a file name even when the failure comes
    // before MakeFileName.
    ryString name(mBasePath);
    ryString prefix;
    try {
        ryMutexLocker locker(&mMutex);
        Time now = Now();
        struct tm parts = {};
        if (!localtime_r(&now.seconds, &parts))
            ThrowException(-1, "no local time", "ryFileLog::WriteLog() localtime_r()");
        // A precision already pads with zeros; a 0 flag beside it would be ignored.
        prefix.Format("%.2d.%.2d.%.2d %.2d:%.2d:%.2d.%.3d ", parts.tm_mday, parts.tm_mon + 1,
                      parts.tm_year - 100, parts.tm_hour, parts.tm_min, parts.tm_sec,
                      now.milliseconds);
        bool periodChanged = false;
        name = MakeFileName(parts, periodChanged);
        bool overwrite = PrepareFile(name, periodChanged, now.seconds);
        ryString line(prefix);
        line.Append(Shorten(text, maxLength));
        line.AppendChar('\n');
        WriteLine(name, overwrite, line);
    } catch (const ryException& e) {
        std::fprintf(stderr, "cannot WriteLog() to %s: %s %s\n=>%s\n", name.GetText(),
                     prefix.GetText(), text, e.GetText().GetText());
    }
}

ryString ryFileLog::MakeFileName(const struct tm& parts, bool& periodChanged) {
    ryString period;
    // Any other mode leaves the period empty, so every line goes to base + ".txt". Example: mode 1
    // on a Wednesday gives base + "_3.txt".
    if (mRotationMode == 1)
        period.Format("%d", parts.tm_wday);
    else if (mRotationMode == 2)
        period.Format("%2.2d", parts.tm_mday);
    else if (mRotationMode == 3)
        period.Format("%2.2d%2.2d%2.2d", parts.tm_year - 100, parts.tm_mon + 1, parts.tm_mday);
    // The first call after construction never reports a change; an old file left by an earlier
    // process is caught by the staleness check in PrepareFile instead.
    periodChanged = mPeriodKnown && period != mPeriod;
    mPeriod = period;
    mPeriodKnown = true;

    ryString name(mBasePath);
    if (!period.IsEmpty()) {
        name.AppendChar('_');
        name.Append(period);
    }
    name.Append(".txt");
    return name;
}

bool ryFileLog::PrepareFile(const ryString& name, bool overwrite, time_t now) {
    // The size is read from the file only while it is unknown, that is, on the first line or after
    // an overwrite.
    if (mCurrentSize == 0) {
        struct stat info;
        if (stat(name.GetText(), &info) == 0) {
            if (IsRotating() && now - info.st_mtime > kStaleSeconds)
                overwrite = true;
            mCurrentSize = static_cast<uint64_t>(info.st_size);
        }
    }
    uint64_t maxSize = mMaxFilesize;
    if (maxSize > 0 && mCurrentSize > maxSize) {
        ryString backup(name);
        // Removing ".txt" (4 bytes) and appending ".backup.txt" gives the backup name; the rename
        // replaces an earlier backup of the same name.
        backup.Truncate(name.GetLength() - 4);
        backup.Append(".backup.txt");
        // When the move fails the file is overwritten all the same, so it cannot grow on.
        std::rename(name.GetText(), backup.GetText());
        overwrite = true;
    }
    if (overwrite)
        mCurrentSize = 0;
    return overwrite;
}

void ryFileLog::WriteLine(const ryString& name, bool overwrite, const ryString& line) {
    // New files get 0666 less the umask. O_APPEND makes every write land at the current end of the
    // file.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND);
    FileDescriptor file(open(name.GetText(), flags, 0666));
    if (file.Get() < 0)
        ThrowErrno("ryFileLog::WriteLog() open()");
    const char* data = line.GetText();
    size_t left = static_cast<size_t>(line.GetLength());
    while (left > 0) {
        ssize_t n = write(file.Get(), data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            ThrowErrno("ryFileLog::WriteLog() write()");
        // The count grows with each partial write, so bytes written before a throw are still
        // counted.
        mCurrentSize += static_cast<uint64_t>(n);
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The descriptor is released so that the guard does not close it again and the result of close
    // can be checked.
    if (close(file.Release()) != 0)
        ThrowErrno("ryFileLog::WriteLog() close()");
}
