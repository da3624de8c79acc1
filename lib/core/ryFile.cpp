/*
 * Implements ryFile, a path that is opened either as a buffered C stream (modes 0-3) or as a raw
 * POSIX descriptor (modes 4-8). Streams serve line and text I/O; descriptors serve block I/O,
 * locking and seeking. Open closes whatever was open first, so mStream and mFd are not set
 * together, and each text or block call throws unless its own handle is set. The whole-file
 * operations require a closed file, open it themselves and close it through CloseOnExit, so an
 * exception still leaves it closed. ReplaceContent writes through a TempFile beside the target
 * instead, and every failure is raised as an exception carrying errno and the path.
 */
#include "ryFile.h"

#include "ryException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMustBeOpen[] = "ryFile must be Open()-ed";
const char kMustNotBeOpen[] = "ryFile must not be Open()-ed";

// Writes all n bytes, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t n) {
    // Loops because write may store fewer bytes than asked; a signal interrupting it before any
    // byte is written gives EINTR and is retried.
    while (n > 0) {
        ssize_t written = write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO is set to give the caller a code to report.
        if (written == 0)
            errno = EIO;
        if (written <= 0)
            return false;
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

// The bytes fgets stored in a chunk that was filled with line feeds beforehand. A line may
// hold 0 bytes, so strlen would stop early; the terminator fgets writes is the last 0 byte,
// as everything after it is still filler.
int32_t ChunkLength(const char* chunk, size_t size) {
    // Example: fgets stored "ab\n", so the chunk holds "ab\n\0" followed by filler; the scan stops
    // with n = 4 and the length is 3.
    size_t n = size;
    while (n > 0 && chunk[n - 1] != '\0')
        --n;
    return n > 0 ? static_cast<int32_t>(n - 1) : 0;
}

void CopyBlocks(ryFile& from, ryFile& to, int32_t blockSize) {
    char buffer[4096];
    // The block size is clamped to the stack buffer, so a caller passing 8192 still reads 4096
    // bytes at a time.
    blockSize = std::min<int32_t>(blockSize, sizeof buffer);
    // ReadBlock returns 0 at end of file and throws on a read error, and WriteBlock throws on a
    // write error, so the loop ends only at end of file. Both files must be open in block mode.
    for (int32_t n; (n = from.ReadBlock(buffer, blockSize)) > 0;)
        to.WriteBlock(buffer, n);
}

// Closes a file when the scope ends, also when an exception leaves it.
class CloseOnExit {
public:
    explicit CloseOnExit(ryFile& file) : mFile(file) {}
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;
    // Close does nothing on a file that is already closed, so this also holds when the guarded
    // code closed the file itself.
    ~CloseOnExit() { mFile.Close(); }

private:
    ryFile& mFile;
};

// The file a path finally names, so that replacing it keeps a symbolic link in place.
ryString WriteTarget(const ryString& path) {
    struct stat info;
    // Only a path whose last component is a link is resolved; anything else, including a path that
    // does not exist yet, is used as it is.
    if (lstat(path.GetText(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // realpath follows the whole chain of links, but it fails for a link whose target does not
    // exist; the link path is then returned, and the rename replaces the link itself.
    char* resolved = realpath(path.GetText(), nullptr);
    if (!resolved)
        return path;
    ryString target(resolved);
    std::free(resolved);
    return target;
}

// A temporary file that is closed and removed unless Commit renamed it into place.
class TempFile {
public:
    explicit TempFile(const ryString& target) : mName(target) {
        mName.Append(".XXXXXX");
        // mkostemp replaces the six X characters in the buffer, so mName ends up holding the real
        // name. It creates the file with mode 0600.
        mFd = mkostemp(mName.GetBuffer(mName.GetLength()), O_CLOEXEC);
        // When creation fails, nothing is marked for removal, so the destructor does not unlink
        // the template name.
        mPending = mFd >= 0;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (mFd >= 0)
            close(mFd);
        if (mPending)
            unlink(mName.GetText());
    }

    int Get() const { return mFd; }
    // False with errno set when the data could not be written.
    bool Close() {
        // The descriptor is cleared before close so that the destructor does not close it a second
        // time, even when close fails.
        int fd = mFd;
        mFd = -1;
        return close(fd) == 0;
    }
    bool Commit(const ryString& target) {
        // A failed rename keeps the file pending, so the destructor removes it and the target
        // stays as it was.
        mPending = rename(mName.GetText(), target.GetText()) != 0;
        return !mPending;
    }

private:
    ryString mName;
    int mFd = -1;
    bool mPending = false;
};

// Index of the last slash or backslash, -1 when there is none.
int32_t LastSeparator(const char* path) {
    int32_t last = -1;
    // Example: "a/b\\c" gives 3, the index of the backslash.
    for (int32_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\')
            last = i;
    return last;
}

} // namespace

ryFile::ryFile(const char* path) {
    SetName(path);
}

ryFile::~ryFile() {
    Close();
}

void ryFile::SetName(const char* path) {
    mPath = path;
    mPath.ReplaceChar('\\', '/');
}

void ryFile::SetName(const char* path, bool expand) {
    SetName(path);
    if (!expand)
        return;
    if (mPath.CompareN("?/", 2) == 0)
        mPath.RemoveLeft(2);
    // Expanded environment values may bring in backslashes, so they are replaced again below.
    mPath.ExpandEnv(1);
    mPath.ReplaceChar('\\', '/');
}

void ryFile::ThrowErrnoAt(const char* format) const {
    // errno is saved first because formatting the message could change it.
    int error = errno;
    ryString where;
    where.Format(format, mPath.GetText());
    ThrowError(error, where.GetText());
}

void ryFile::Open(int mode) {
    // Reopening closes the previous handle first, so a second Open never leaks a stream or
    // descriptor.
    Close();
    // The glibc "e" flag opens the stream close-on-exec, as O_CLOEXEC does for the descriptor
    // modes below.
    static const char* const kStreamModes[] = {"re", "we", "ae", "r+e"};
    if (mode >= 0 && mode <= 3) {
        mStream = std::fopen(mPath.GetText(), kStreamModes[mode]);
        if (!mStream)
            ThrowErrnoAt("ryFile:Open fopen(%s)");
        return;
    }
    int flags = 0;
    switch (mode) {
    case 4:
        flags = O_RDONLY;
        break;
    case 5:
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 6:
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    case 7:
        flags = O_WRONLY | O_CREAT;
        break;
    case 8:
        flags = O_RDWR | O_CREAT;
        break;
    default:
        errno = EINVAL;
        ThrowErrnoAt("ryFile:Open open(%s)");
    }
    // New files get 0777 less the process umask.
    mFd = open(mPath.GetText(), flags | O_CLOEXEC, 0777);
    if (mFd < 0)
        ThrowErrnoAt("ryFile:Open open(%s)");
}

void ryFile::Close() {
    if (mStream)
        std::fclose(mStream);
    if (mFd >= 0)
        close(mFd);
    // Both handles are reset, so a later IsOpen reports false and a repeated Close does nothing.
    mStream = nullptr;
    mFd = -1;
}

void ryFile::RequireStream(const char* where) const {
    if (!mStream)
        ThrowException(-1, kMustBeOpen, where);
}

void ryFile::RequireDescriptor(const char* where) const {
    if (mFd < 0)
        ThrowException(-1, kMustBeOpen, where);
}

void ryFile::RequireClosed(const char* message, const char* where) const {
    if (IsOpen())
        ThrowException(-1, message, where);
}

bool ryFile::Read(char* buffer, int count) {
    RequireStream("ryFile::Read( char *iBuffer, int iCount )");
    // fgets stores at most count - 1 bytes and stops after a line feed. False comes at end of
    // file, on a read error, or for a null buffer or a count below 1.
    return buffer && count > 0 && std::fgets(buffer, count, mStream) != nullptr;
}

bool ryFile::ReadLine(ryString& line) {
    RequireStream("ryFile::Read( char *iBuffer, int iCount )");
    line.Clear();
    char chunk[256];
    bool readAny = false;
    while (line.IsEmpty() || line.CharAt(line.GetLength() - 1) != '\n') {
        // Refilled for every chunk: a terminator left by an earlier, longer chunk would otherwise
        // be taken as the end of this one.
        std::memset(chunk, '\n', sizeof chunk);
        if (!std::fgets(chunk, sizeof chunk, mStream)) {
            if (std::ferror(mStream))
                ThrowErrnoAt("ryFile::ReadLine(%s)");
            // End of file with nothing read gives false; a last line without a line feed still
            // gives true.
            if (!readAny)
                return false;
            break;
        }
        readAny = true;
        line.Append(chunk, ChunkLength(chunk, sizeof chunk));
    }
    line.TrimRight("\r\n");
    return true;
}

void ryFile::Write(const char* text) {
    RequireStream("ryFile::Write()");
    // A null or empty text writes nothing and does not fail.
    if (text && *text && std::fputs(text, mStream) == EOF)
        ThrowErrnoAt("ryFile::Write(%s)");
}

void ryFile::Printf(const char* fmt, ...) {
    RequireStream("ryFile::Write()");
    ryString text;
    va_list args;
    va_start(args, fmt);
    text.FormatV(fmt, args, false);
    va_end(args);
    Write(text.GetText());
}

void ryFile::Flush() {
    if (mFd >= 0)
        ThrowException(-1, "cannot Flush() a block file", "ryFile::Flush()");
    if (mStream)
        std::fflush(mStream);
}

int64_t ryFile::Tell() {
    RequireStream("ryFile::Tell()");
    // ftello returns -1 on failure, and that value is passed through unchanged.
    return static_cast<int64_t>(ftello(mStream));
}

int32_t ryFile::ReadBlock(char* buffer, int32_t count) {
    RequireDescriptor("ryFile::ReadBlock( char *iBuffer, int iCount )");
    if (!buffer || count <= 0)
        return 0;
    ssize_t n;
    do {
        // May return fewer bytes than count; 0 means end of file, as it does for a null buffer or
        // a count below 1.
        n = read(mFd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        ThrowErrnoAt("ryFile::ReadBlock(%s)");
    return static_cast<int32_t>(n);
}

void ryFile::WriteBlock(const char* buffer, int32_t count) {
    RequireDescriptor("ryFile::WriteBlock( char *iBuffer, int iCount )");
    if (buffer && count > 0 && !WriteAll(mFd, buffer, static_cast<size_t>(count)))
        ThrowErrnoAt("ryFile::WriteBlock(%s)");
}

void ryFile::Lock() {
    if (mFd < 0)
        ThrowException(-1, "ryFile must be Open()-ed in Block mode", "ryFile::Lock()");
    // F_TLOCK fails at once instead of waiting when the range is held elsewhere; length 0 covers
    // the range from the current offset to the end of the file.
    if (lockf(mFd, F_TLOCK, 0) != 0)
        ThrowErrno("ryFile::Lock()");
}

void ryFile::UnLock() {
    if (mFd < 0)
        ThrowException(-1, "ryFile must be Open()-ed in Block mode", "ryFile::UnLock()");
    if (lockf(mFd, F_ULOCK, 0) != 0)
        ThrowErrno("ryFile::UnLock()");
}

int64_t ryFile::Seek(int64_t offset, int origin) {
    // Any origin other than 1 or 2 seeks from the start. Example: Seek(-10, 1) on a 100-byte file
    // in block mode returns 90.
    int whence = origin == 1 ? SEEK_END : origin == 2 ? SEEK_CUR : SEEK_SET;
    if (mStream) {
        if (fseeko(mStream, static_cast<off_t>(offset), whence) != 0)
            ThrowErrno("ryFile::Seek()");
        return 0;
    }
    if (mFd < 0)
        ThrowException(-1, kMustBeOpen, "ryFile::Seek()");
    off_t position = lseek(mFd, static_cast<off_t>(offset), whence);
    if (position < 0)
        ThrowErrno("ryFile::Seek()");
    return static_cast<int64_t>(position);
}

void ryFile::Read(ryString& content) {
    RequireClosed(kMustNotBeOpen, "ryFile::Read(ryString &iContent)");
    const char* where = "ryFile::Read ReadTextFile(%s)";
    content.Clear();
    struct stat info;
    // The size from stat decides how large the buffer is, so bytes added after this call are not
    // read.
    if (stat(mPath.GetText(), &info) != 0)
        ThrowErrnoAt(where);
    if (S_ISDIR(info.st_mode) || info.st_size >= INT32_MAX) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EFBIG;
        ThrowErrnoAt(where);
    }
    // mFd is set directly rather than through Open, so ReadBlock accepts it, and the closer below
    // resets it again.
    mFd = open(mPath.GetText(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0)
        ThrowErrnoAt(where);
    CloseOnExit closer(*this);
    int32_t size = static_cast<int32_t>(info.st_size);
    char* buffer = content.GetBuffer(size);
    int32_t got = 0;
    while (got < size) {
        int32_t n = ReadBlock(buffer + got, size - got);
        // 0: the file shrank since stat; what was read is its content.
        if (n == 0)
            break;
        got += n;
    }
    // The length is the number of bytes actually read, which can be smaller than the size stat
    // reported.
    content.SetLengthAt(got);
}

void ryFile::WriteContent(const char* bytes, int32_t count) {
    RequireClosed(kMustNotBeOpen, "ryFile::WriteContent( char *iBuffer, int iCount )");
    // Mode 5 truncates, so a null buffer or a count of 0 leaves an empty file.
    Open(5);
    CloseOnExit closer(*this);
    WriteBlock(bytes, count);
}

void ryFile::WriteContent(const ryString& content) {
    WriteContent(content.GetText(), content.GetLength());
}

void ryFile::AppendContent(const char* bytes, int32_t count) {
    RequireClosed(kMustNotBeOpen, "ryFile::WriteContent( char *iBuffer, int iCount )");
    Open(6);
    CloseOnExit closer(*this);
    WriteBlock(bytes, count);
}

void ryFile::AppendContent(const ryString& data) {
    AppendContent(data.GetText(), data.GetLength());
}

void ryFile::Delete(bool raise) {
    RequireClosed(kMustNotBeOpen, "ryFile::Delete()");
    // std::remove also removes an empty directory. With raise false, any failure, such as a
    // missing file, is ignored.
    if (std::remove(mPath.GetText()) != 0 && raise)
        ThrowErrnoAt("ryFile::Delete(%s)");
}

void ryFile::Shred() {
    RequireClosed(kMustNotBeOpen, "ryFile::Shred()");
    // Throws when the file is missing. The size is taken first because the open below does not
    // truncate, so the zeros overwrite the old bytes in place from offset 0.
    int64_t left = GetSize(true);
    {
        Open(7);
        CloseOnExit closer(*this);
        const char zeros[2048] = {};
        while (left > 0) {
            // Example: 5000 bytes are covered by writes of 2048, 2048 and 904 bytes.
            int32_t n = static_cast<int32_t>(std::min<int64_t>(left, sizeof zeros));
            WriteBlock(zeros, n);
            left -= n;
        }
    }
    // Deleting is left until the inner scope has closed the file, since Delete throws on an open
    // one.
    Delete(false);
}

void ryFile::CopyTo(const char* path) {
    RequireClosed(kMustNotBeOpen, "ryFile::CopyTo()");
    Open(4);
    CloseOnExit closer(*this);
    ryFile target(path);
    // The target is truncated or created, and its destructor closes it at the end of the scope.
    target.Open(5);
    CopyBlocks(*this, target, 2048);
}

void ryFile::MoveTo(const char* path) {
    RequireClosed(kMustNotBeOpen, "ryFile::MoveTo()");
    ryString target(path);
    target.ReplaceChar('\\', '/');
    // rename cannot move a file to another file system (EXDEV); mPath changes only after it
    // succeeds.
    if (std::rename(mPath.GetText(), target.GetText()) != 0) {
        int error = errno;
        ryString where;
        where.Format("ryFile::MoveTo(%s -> %s", mPath.GetText(), target.GetText());
        ThrowError(error, where.GetText());
    }
    mPath = target;
}

void ryFile::AppendFile(const char* path) {
    // Mode 6 creates this file when it is missing; the source file must exist and be readable.
    RequireClosed("ryFile must not be Open()", "ryFile::AppendFile()");
    Open(6);
    CloseOnExit closer(*this);
    ryFile source(path);
    source.Open(4);
    CopyBlocks(source, *this, 4096);
}

void ryFile::ReplaceContent(const char* bytes, int32_t count, mode_t newFileMode,
                            bool keepMode) {
    RequireClosed(kMustNotBeOpen, "ryFile::ReplaceContent()");
    ryString target = WriteTarget(mPath);
    struct stat info;
    // Mask 07777 keeps the permission, setuid, setgid and sticky bits. A failed stat, as for a new
    // file, falls back to newFileMode.
    mode_t mode = keepMode && stat(target.GetText(), &info) == 0 ? info.st_mode & 07777
                                                                  : newFileMode;
    // The temporary file sits in the target's directory, so the rename below stays on one file
    // system and replaces the target in a single step.
    TempFile temp(target);
    if (temp.Get() < 0)
        ThrowErrnoAt("ryFile::ReplaceContent(%s) mkostemp()");
    // Needed because mkostemp created the file with mode 0600.
    if (fchmod(temp.Get(), mode) != 0)
        ThrowErrnoAt("ryFile::ReplaceContent(%s) fchmod()");
    if (bytes && count > 0 && !WriteAll(temp.Get(), bytes, static_cast<size_t>(count)))
        ThrowErrnoAt("ryFile::ReplaceContent(%s) write()");
    // Syncing before the rename makes sure the new content is on disk before the name points at
    // it.
    if (fsync(temp.Get()) != 0)
        ThrowErrnoAt("ryFile::ReplaceContent(%s) fsync()");
    // close can report a write error that was deferred, so it is checked before the rename. Any
    // throw from here on leaves the temporary file to be removed by the TempFile destructor.
    if (!temp.Close())
        ThrowErrnoAt("ryFile::ReplaceContent(%s) close()");
    if (!temp.Commit(target))
        ThrowErrnoAt("ryFile::ReplaceContent(%s) rename()");
}

bool ryFile::Exists() const {
    struct stat info;
    // stat follows links, so a link whose target is missing does not count as existing.
    return stat(mPath.GetText(), &info) == 0;
}

bool ryFile::IsAccessible() const {
    if (!Exists())
        return false;
    // A separate probe keeps this const call away from this object's own handles, and its
    // destructor closes the descriptor.
    ryFile probe(mPath.GetText());
    try {
        probe.Open(4);
    } catch (const ryException&) {
        return false;
    }
    // An exclusive lock needs a descriptor open for writing; a shared lock on the read-only
    // probe fails just the same when someone else holds the file locked.
    struct flock lock = {};
    // l_start and l_len stay 0, so the lock covers the whole file; F_SETLK fails at once instead
    // of waiting. Locks held by this process never conflict with it, so only other processes'
    // locks make this false.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(probe.mFd, F_SETLK, &lock) != 0)
        return false;
    lock.l_type = F_UNLCK;
    fcntl(probe.mFd, F_SETLK, &lock);
    return true;
}

int64_t ryFile::GetSize(bool raise) const {
    struct stat info;
    if (stat(mPath.GetText(), &info) == 0)
        return static_cast<int64_t>(info.st_size);
    // Without raise, a missing file gives 0, the same as an empty one.
    if (raise)
        ThrowErrnoAt("ryFile::GetSize(%s)");
    return 0;
}

time_t ryFile::GetTimestamp(bool raise) const {
    struct stat info;
    if (stat(mPath.GetText(), &info) == 0)
        return info.st_mtime;
    if (raise)
        ThrowErrno("ryFile::GetTimestamp()");
    return 0;
}

ryString ryFile::GetFileName(const char* path) {
    ryString name;
    if (path)
        name = path + LastSeparator(path) + 1;
    return name;
}

ryString ryFile::GetDirectory(const char* path) {
    ryString directory;
    int32_t last = path ? LastSeparator(path) : -1;
    // Only a separator after the first byte counts, so "/a" and "a" both give "". Example:
    // "dir/sub/a.txt" gives "dir/sub".
    if (last > 0)
        directory.Assign(path, last);
    return directory;
}

bool ryFile::IsAbsolutePath(const char* path) {
    if (!path)
        return false;
    if (*path == '"')
        ++path;
    // One leading quote is skipped, so "\"/usr\"" counts as absolute; a drive-letter path such as
    // "C:/x" does not.
    return *path == '/' || *path == '\\';
}

bool ryFile::HasPathSeparator(const char* path) {
    return path && std::strpbrk(path, "/\\") != nullptr;
}
