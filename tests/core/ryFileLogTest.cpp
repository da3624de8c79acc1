/*
 * Tests ryFileLog through a subclass whose Now() returns a time the test pins, so each line's
 * prefix and the file name chosen by the rotation mode are known in advance. SetUp gives each test
 * a fresh directory under /tmp, and TearDown empties and removes it. Read, Exists and Put inspect
 * or seed files there; Put also sets the modification time so the log's staleness check can be
 * driven. The tests cover naming per mode, length cuts, overwriting on a new period, size-based
 * backups, environment expansion in the base path and error reporting on stderr.
 */
#include "ryFileLog.h"

#include "StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace {

// A file log whose clock the test sets.
class PinnedFileLog : public ryFileLog {
public:
    using ryFileLog::ryFileLog;

    // Local time; milliseconds 42.
    void SetDay(int year, int month, int day, int hour = 9, int minute = 5, int second = 7) {
        // Zero-initialising leaves no indeterminate fields for mktime, which reads every member
        // except tm_wday and tm_yday.
        struct tm parts = {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        // A negative tm_isdst makes mktime work out daylight saving itself, so the given
        // wall-clock time stays 09:05:07 in any season.
        parts.tm_isdst = -1;
        // mktime turns the local time into epoch seconds; the second member, 42, shows up as
        // ".042" in every line prefix.
        mNow = Time{mktime(&parts), 42};
    }
    time_t GetSeconds() const { return mNow.seconds; }

protected:
    // ryFileLog asks this for the current time, so every line and every period decision uses mNow.
    Time Now() const override { return mNow; }

private:
    Time mNow{0, 0};
};

class ryFileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/ryfilelog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override {
        // Removes each directory entry by its full path, then the directory; rmdir only succeeds
        // once the directory is empty.
        if (DIR* dir = opendir(mDir.c_str())) {
            while (dirent* entry = readdir(dir))
                std::remove((mDir + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        rmdir(mDir.c_str());
    }

    std::string Path(const char* name) const { return mDir + "/" + name; }
    std::string Read(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const char* name) const {
        struct stat info;
        return stat(Path(name).c_str(), &info) == 0;
    }
    // The temporary ofstream is flushed and closed at the end of its statement, so utime runs
    // after the write and the write cannot move the modification time again.
    void Put(const char* name, const char* text, time_t modified) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        struct utimbuf times = {modified, modified};
        utime(Path(name).c_str(), &times);
    }

    std::string mDir;
};

// 5 March 2024 is a Tuesday.
const char kTuesdayPrefix[] = "05.03.24 09:05:07.042 ";

} // namespace

// Mode 0 adds no suffix, mode 1 the weekday number (Tuesday gives 2), mode 2 the two-digit day of
// month and mode 3 yymmdd; the unknown mode 7 is named like mode 0. Write at level 0 and WriteText
// give the same prefixed line.
TEST_F(ryFileLogTest, ModeChoosesTheFileNameAndLinesCarryTheTimePrefix) {
    struct Case {
        int32_t mode;
        const char* base;
        const char* file;
    } cases[] = {
        {0, "none", "none.txt"},
        {1, "weekday", "weekday_2.txt"},
        {2, "monthday", "monthday_05.txt"},
        {3, "date", "date_240305.txt"},
        {7, "unknown", "unknown.txt"},
    };
    for (const Case& c : cases) {
        // Each case builds its own log on its own base name, so no open file or period carries
        // over between cases.
        PinnedFileLog log(Path(c.base).c_str(), c.mode);
        log.SetDay(2024, 3, 5);
        log.Write(0, "hello");
        log.WriteText("again");
        EXPECT_EQ(Read(c.file),
                  std::string(kTuesdayPrefix) + "hello\n" + kTuesdayPrefix + "again\n")
            << c.file;
    }
}

// With mask 1 the level-1 line is cut to its first 10 characters and the rest is counted: 25 - 10
// = 15 gives " ... 15 more ... ". The level-0 line is written in full.
TEST_F(ryFileLogTest, MaxLengthCutsLevelledLines) {
    PinnedFileLog log(Path("cut").c_str(), 0);
    log.SetDay(2024, 3, 5);
    log.SetMask(1);
    log.SetMaxLength(10);
    log.Write(1, "abcdefghijklmnopqrstuvwxy");
    log.Write(0, "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(Read("cut.txt"), std::string(kTuesdayPrefix) + "abcdefghij ... 15 more ... \n" +
                                   kTuesdayPrefix + "abcdefghijklmnopqrstuvwxy\n");
}

// Mode 1 keeps one file per weekday. The second Tuesday, a week later, starts log_2.txt afresh, so
// only "next tue" remains; Wednesday went to log_3.txt. The times sit just after midnight and just
// before it to test the day edges.
TEST_F(ryFileLogTest, NewPeriodOverwritesItsFile) {
    PinnedFileLog log(Path("log").c_str(), 1);
    log.SetDay(2024, 3, 5);
    log.WriteText("tue a");
    log.WriteText("tue b");
    log.SetDay(2024, 3, 6, 0, 0, 1);
    log.WriteText("wed");
    log.SetDay(2024, 3, 12, 23, 59, 59);
    log.WriteText("next tue");
    EXPECT_EQ(Read("log_2.txt"), "12.03.24 23:59:59.042 next tue\n");
    EXPECT_EQ(Read("log_3.txt"), "06.03.24 00:00:01.042 wed\n");
}

// With rotation, a file last modified more than 86400 seconds before now is overwritten by the
// first line; exactly 86400 seconds old is still appended to. Mode 0 appends even to a ten-day-old
// file.
TEST_F(ryFileLogTest, FirstLineOverwritesAStaleFileOnlyWhenRotating) {
    struct Case {
        int32_t mode;
        time_t age;
        bool kept;
    } cases[] = {
        {1, 86401, false},
        {1, 86400, true},
        {0, 10 * 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.age);
        PinnedFileLog log(Path("stale").c_str(), c.mode);
        log.SetDay(2024, 3, 5);
        const char* file = c.mode ? "stale_2.txt" : "stale.txt";
        // Backdates the seeded file by the case's age relative to the pinned clock.
        Put(file, "old\n", log.GetSeconds() - c.age);
        log.WriteText("new");
        EXPECT_EQ(Read(file), std::string(c.kept ? "old\n" : "") + kTuesdayPrefix + "new\n");
    }
}

// The size is checked before each line. With the 22-byte prefix, "first" makes 28 bytes and
// "second" 57; 28 is within 40, so "second" is appended, and 57 is over 40, so the file moves to
// the backup before "third".
TEST_F(ryFileLogTest, FileBeyondMaxSizeMovesToBackupBeforeTheNextLine) {
    PinnedFileLog log(Path("big").c_str(), 1);
    EXPECT_EQ(log.GetMaxFilesize(), 250000000u);
    log.SetMaxFilesize(40);
    log.SetDay(2024, 3, 5);
    log.WriteText("first");
    log.WriteText("second");
    EXPECT_FALSE(Exists("big_2.backup.txt"));
    log.WriteText("third");
    EXPECT_EQ(Read("big_2.backup.txt"),
              std::string(kTuesdayPrefix) + "first\n" + kTuesdayPrefix + "second\n");
    EXPECT_EQ(Read("big_2.txt"), std::string(kTuesdayPrefix) + "third\n");
}

// The seeded file holds 50 bytes, already over 40, and carries the current time, so it is not
// overwritten as stale but moved to the backup before the first new line.
TEST_F(ryFileLogTest, SizeOfAnExistingFileCountsTowardsTheLimit) {
    PinnedFileLog log(Path("grown").c_str(), 1);
    log.SetMaxFilesize(40);
    log.SetDay(2024, 3, 5);
    Put("grown_2.txt", "0123456789012345678901234567890123456789012345678\n", log.GetSeconds());
    log.WriteText("after");
    EXPECT_EQ(Read("grown_2.backup.txt"), "0123456789012345678901234567890123456789012345678\n");
    EXPECT_EQ(Read("grown_2.txt"), std::string(kTuesdayPrefix) + "after\n");
}

// The variable is unset right after construction, so the expansion and the backslash-to-slash
// change must happen in the constructor.
TEST_F(ryFileLogTest, PathTakesSlashesAndEnvironmentReferences) {
    setenv("RYFILELOG_DIR", mDir.c_str(), 1);
    PinnedFileLog log("$RYFILELOG_DIR\\app", 0);
    unsetenv("RYFILELOG_DIR");
    EXPECT_EQ(std::string(log.GetBasePath().GetText()), Path("app"));
}

// The parent directory does not exist, so opening fails. WriteText reports this on stderr with the
// file name, the line, errno and the call site, and returns normally.
TEST_F(ryFileLogTest, FailureIsReportedOnStandardErrorAndNotThrown) {
    PinnedFileLog log(Path("missing/log").c_str(), 0);
    log.SetDay(2024, 3, 5);
    StderrCapture capture;
    EXPECT_NO_THROW(log.WriteText("lost"));
    EXPECT_EQ(capture.Finish(), "cannot WriteLog() to " + Path("missing/log.txt") + ": " +
                                    kTuesdayPrefix +
                                    " lost\n=>2 (No such file or directory) at "
                                    "ryFileLog::WriteLog() open()\n");
}
