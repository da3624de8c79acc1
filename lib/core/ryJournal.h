#pragma once

#include "ryJournalRecord.h"
#include "ryLogThrottle.h"
#include "ryObject.h"

#include <cstdint>
#include <mutex>
#include <string>

// An append-only audit journal: one JSON record per line (ryJournalRecord) in a file that only
// its owner may read or write (0600; a file found wider is narrowed).
//
// A record is written whole or not at all: the complete line goes out in one write() to a file
// opened O_APPEND, and a write that the system cut short (a full disk) is taken back, so that
// the file keeps only whole lines. A process killed in the middle of a write can still leave
// the start of one; the next Open takes it back before anything is appended. Write returns
// once the line is with the system (and on the disk, when SetSync is on), so that a caller
// answers the event only after it is recorded; a caller whose event must not happen unrecorded
// (a login, a tunnel) refuses it when Write fails.
//
// When the file would grow beyond maxBytes it is rotated: "path" becomes "path.1", "path.1"
// becomes "path.2" and so on, keeping at most keep old files.
// Threads: any; writes are serialised.
class ryJournal : public ryObject {
public:
    static constexpr int64_t kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int32_t kDefaultKeep = 5;
    // The longest line it writes; a longer record is refused (its fields are cut long before).
    static constexpr size_t kMaxLine = 64 * 1024;

    explicit ryJournal(const char* path, int64_t maxBytes = kDefaultMaxBytes,
                       int32_t keep = kDefaultKeep);
    ~ryJournal() override;
    ryJournal(const ryJournal&) = delete;
    ryJournal& operator=(const ryJournal&) = delete;

    // Whether each record is on the disk before Write returns (fdatasync); on by default.
    void SetSync(bool sync) { mSync = sync; }
    // Opens (creates) the file; false with GetError set and a log line when it cannot be
    // written. Write opens it too, so a journal that could not be opened recovers by itself.
    bool Open();
    // Appends the record; false (and a log line, a few per minute) when it is not recorded.
    bool Write(const ryJournalRecord& record);
    // For the records that outsiders can cause at will (a refused login or tunnel): at most
    // kLimitedBurst of them per kLimitedIntervalMs are written, the rest only counted; the next
    // one written carries the count as "left_out". False when it was not written.
    static constexpr int32_t kLimitedBurst = 20;
    static constexpr int32_t kLimitedIntervalMs = 10000;
    bool WriteLimited(const ryJournalRecord& record);
    // Whether the last attempt to open or write succeeded.
    bool IsWritable() const;
    std::string GetError() const;
    const std::string& GetPath() const { return mPath; }

private:
    bool OpenLocked();
    void CloseLocked();
    // Cuts a last line without its line feed off the file just opened.
    bool TrimCutRecordLocked();
    bool RotateLocked();
    bool AppendLocked(const std::string& line);
    bool WriteLocked(const std::string& line);
    void Fail(const char* what, int error);

    const std::string mPath;
    const int64_t mMaxBytes;
    const int32_t mKeep;
    bool mSync = true;
    mutable std::mutex mMutex;
    int mFd = -1;
    int64_t mSize = 0;
    bool mWritable = false;
    std::string mError;
    ryLogThrottle mThrottle{3, 60000};
    ryLogThrottle mLimited{kLimitedBurst, kLimitedIntervalMs};
};
