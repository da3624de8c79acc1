#include "ryJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ryJournal::ryJournal(const char* path, int64_t maxBytes, int32_t keep)
    : mPath(path), mMaxBytes(maxBytes > 0 ? maxBytes : kDefaultMaxBytes),
      mKeep(keep > 0 ? keep : 1) {}

ryJournal::~ryJournal() {
    std::lock_guard<std::mutex> lock(mMutex);
    CloseLocked();
}

bool ryJournal::Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFd >= 0 || OpenLocked();
}

bool ryJournal::IsWritable() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWritable;
}

std::string ryJournal::GetError() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mError;
}

bool ryJournal::Write(const ryJournalRecord& record) {
    std::string line = record.GetLine();
    std::lock_guard<std::mutex> lock(mMutex);
    return WriteLocked(line);
}

bool ryJournal::WriteLimited(const ryJournalRecord& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    int64_t held = 0;
    if (!mLimited.Allow(ryJournalRecord::NowMs(), held))
        return false;
    if (held == 0)
        return WriteLocked(record.GetLine());
    ryJournalRecord counted(record);
    counted.AddNumber("left_out", held);
    return WriteLocked(counted.GetLine());
}

bool ryJournal::WriteLocked(const std::string& line) {
    if (line.size() > kMaxLine) {
        Fail("a record too long for the journal", E2BIG);
        return false;
    }
    if (mFd < 0 && !OpenLocked())
        return false;
    if (mSize > 0 && mSize + int64_t(line.size()) > mMaxBytes && !RotateLocked())
        return false;
    if (!AppendLocked(line))
        return false;
    mWritable = true;
    mError.clear();
    return true;
}

bool ryJournal::OpenLocked() {
    // The folder that a setting names may not be there yet: one level is made, for its owner.
    std::string::size_type slash = mPath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        mkdir(mPath.substr(0, slash).c_str(), 0700);
    int fd = open(mPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        Fail("cannot open", error);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        Fail("not a regular file, cannot use", EINVAL);
        return false;
    }
    // What others may read of the file decides nothing about who reached which shop, but an
    // audit trail is kept to its owner: a file found wider than 0600 is narrowed.
    if ((status.st_mode & 0077) != 0 && fchmod(fd, status.st_mode & 0700) != 0) {
        int error = errno;
        close(fd);
        Fail("cannot narrow the access rights of", error);
        return false;
    }
    mFd = fd;
    mSize = status.st_size;
    if (!TrimCutRecordLocked())
        return false;
    mWritable = true;
    mError.clear();
    return true;
}

bool ryJournal::TrimCutRecordLocked() {
    // A process killed in the middle of a large write() can leave the start of a line (the
    // system copies it page by page). That record was never acknowledged: it goes, so that the
    // next one starts on a line of its own.
    int64_t end = mSize;
    char buffer[4096];
    while (end > 0) {
        int64_t start = end > int64_t(sizeof(buffer)) ? end - int64_t(sizeof(buffer)) : 0;
        ssize_t got = pread(mFd, buffer, size_t(end - start), start);
        if (got != ssize_t(end - start)) {
            Fail("cannot read the end of", got < 0 ? errno : EIO);
            CloseLocked();
            return false;
        }
        const char* lineFeed = static_cast<const char*>(memrchr(buffer, '\n', size_t(got)));
        if (lineFeed) {
            end = start + (lineFeed - buffer) + 1;
            break;
        }
        end = start;
    }
    if (end == mSize)
        return true;
    if (ftruncate(mFd, end) != 0) {
        Fail("cannot take back a cut record at the end of", errno);
        CloseLocked();
        return false;
    }
    Log(0, "ryJournal: %s: took back %lld byte(s) of a record cut off by a crash", mPath.c_str(),
        (long long)(mSize - end));
    mSize = end;
    return true;
}

void ryJournal::CloseLocked() {
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
}

bool ryJournal::RotateLocked() {
    CloseLocked();
    for (int32_t i = mKeep; i >= 1; --i) {
        std::string from = i == 1 ? mPath : mPath + "." + std::to_string(i - 1);
        std::string to = mPath + "." + std::to_string(i);
        if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
            Fail("cannot rotate", errno);
            return false;
        }
    }
    return OpenLocked();
}

bool ryJournal::AppendLocked(const std::string& line) {
    ssize_t written;
    do
        written = write(mFd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written == ssize_t(line.size())) {
        mSize += written;
        if (mSync && fdatasync(mFd) != 0) {
            Fail("cannot sync", errno);
            return false;
        }
        return true;
    }
    int error = written < 0 ? errno : ENOSPC;
    // Half a line would spoil the line after it too: what went out is taken back. The file is
    // opened anew on the next write, which then finds its true size.
    if (written > 0 && ftruncate(mFd, mSize) != 0)
        Log(0, "ryJournal: %s: cannot take back a cut record: %s", mPath.c_str(), strerror(errno));
    CloseLocked();
    Fail("cannot write", error);
    return false;
}

void ryJournal::Fail(const char* what, int error) {
    mWritable = false;
    mError = std::string(what) + " " + mPath + ": " + strerror(error);
    int64_t held = 0;
    if (!mThrottle.Allow(ryJournalRecord::NowMs(), held))
        return;
    if (held > 0)
        Log(0, "ryJournal: %lld failure(s) not logged", (long long)held);
    Log(0, "ryJournal: %s", mError.c_str());
}
