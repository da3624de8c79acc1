#pragma once

#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

// A file path plus, while open, either a buffered text stream or an unbuffered descriptor
// (block mode); at most one of the two is open. Whole-file operations need a closed file.
// One thread at a time; the static path helpers may be called from any thread.
class ryFile : public virtual ryObject {
public:
    ryFile() = default;
    explicit ryFile(const char* path);
    ryFile(const ryFile&) = delete;
    ryFile& operator=(const ryFile&) = delete;
    ~ryFile() override;

    // Backslashes become slashes.
    void SetName(const char* path);
    // expand: also drops a leading "?/", then expands environment references.
    void SetName(const char* path, bool expand);
    const ryString& GetName() const { return mPath; }

    // Modes 0-3 are text streams ("r", "w", "a", "r+"); 4-8 are descriptors (read-only;
    // write+create+truncate; write+create+append; write+create; read-write+create).
    void Open(int mode);
    void Close();
    bool IsOpen() const { return mStream || mFd >= 0; }

    // Text mode.
    bool Read(char* buffer, int count);
    // A line of any length, without its trailing CR and LF; false at the end of the file.
    bool ReadLine(ryString& line);
    void Write(const char* text);
    void Printf(const char* fmt, ...) RY_PRINTF(2, 3);
    void Flush();
    int64_t Tell();

    // Block mode.
    int32_t ReadBlock(char* buffer, int32_t count);
    void WriteBlock(const char* buffer, int32_t count);
    void Lock();
    void UnLock();

    // origin 0 = start, 1 = end, 2 = current position. Returns the new position in block mode,
    // 0 in text mode.
    int64_t Seek(int64_t offset, int origin);

    // Closed file only.
    void Read(ryString& content);
    void WriteContent(const char* bytes, int32_t count);
    void WriteContent(const ryString& content);
    void AppendContent(const char* bytes, int32_t count);
    void AppendContent(const ryString& data);
    void Delete(bool raise);
    void Shred();
    void CopyTo(const char* path);
    void MoveTo(const char* path);
    void AppendFile(const char* path);
    // Writes a temporary file beside the path, flushes it to disk and renames it over the
    // path, so that a crash or a full disk leaves either the old or the new content. An
    // existing file keeps its permission bits (unless keepMode is false: then every write
    // gives newFileMode), a new one gets newFileMode; a symbolic link is written through. On
    // failure the temporary file is removed and the path is untouched.
    void ReplaceContent(const char* bytes, int32_t count, mode_t newFileMode,
                        bool keepMode = true);

    bool Exists() const;
    // Exists, can be opened for reading and nobody holds a conflicting lock on it.
    bool IsAccessible() const;
    int64_t GetSize(bool raise) const;
    time_t GetTimestamp(bool raise) const;

    static ryString GetFileName(const char* path);
    static ryString GetDirectory(const char* path);
    static bool IsAbsolutePath(const char* path);
    static bool HasPathSeparator(const char* path);

private:
    void RequireClosed(const char* message, const char* where) const;
    void RequireStream(const char* where) const;
    void RequireDescriptor(const char* where) const;
    // Raises the current errno at format filled with the path.
    [[noreturn]] void ThrowErrnoAt(const char* format) const;

    ryString mPath;
    std::FILE* mStream = nullptr;
    int mFd = -1;
};
