/*
 * Tests log filtering by level mask, cutting by maximum length, routing to the process default
 * log, and fan-out through a tee. CaptureLog records each message that reaches WriteLog after
 * Shorten has cut it, so each test compares the exact lines a sink would produce. An ryObject
 * sends Log and LogException either to the log given with SetLog or, when it has none, to the
 * default read at each call. DefaultLogGuard puts back a default that a test replaces. ryFncLogger
 * and ryTeeLog are checked against the same capture sink, including with several writing threads.
 */
#include "ryLog.h"

#include "StderrCapture.h"
#include "ryException.h"
#include "ryFncLogger.h"
#include "ryObject.h"
#include "ryTeeLog.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps each message as a sink would write it. One thread at a time.
class CaptureLog : public ryLog {
public:
    // Every message in arrival order; tests compare the whole vector, so both the number of lines
    // and their order count.
    std::vector<std::string> lines;

protected:
    void WriteLog(const char* text, int32_t maxLength) override {
        // Shorten uses whatever length the base passes in; as MaxLengthCutsOnlyLevelledMessages
        // shows, only levelled messages come out cut, e.g. 25 characters under a maximum of 10
        // become "abcdefghij ... 15 more ... ".
        lines.push_back(Shorten(text, maxLength).GetText());
    }
};

// Restores the process default log that a test replaced.
class DefaultLogGuard {
public:
    // Takes the default at construction, so the guard must be declared before the test's first
    // SetDefault.
    DefaultLogGuard() : mSaved(ryLog::GetDefault()) {}
    DefaultLogGuard(const DefaultLogGuard&) = delete;
    DefaultLogGuard& operator=(const DefaultLogGuard&) = delete;
    // Runs on scope exit even when a failed assertion ends the test early; copying is deleted so
    // that only one guard ever restores a saved pointer.
    ~DefaultLogGuard() { ryLog::SetDefault(mSaved); }

private:
    ryLog* mSaved;
};

// 25 characters, so a cut at 10 leaves 15 and a cut at 5 leaves 20, the counts that appear in the
// expected " ... N more ... " texts.
const char kText25[] = "abcdefghijklmnopqrstuvwxy";

} // namespace

TEST(ryLog, LevelIsWrittenWhenZeroOrSharingAMaskBit) {
    // Each row gives mask, level and whether the levelled line appears: level 0 passes under every
    // mask, including 0, and any other level passes only when mask & level is nonzero, e.g. 0x8001
    // & 2 is 0 so that row writes nothing.
    struct Case {
        uint32_t mask;
        uint32_t level;
        bool written;
    } cases[] = {
        {0, 1, false},          {0, 0, true},       {0, 0x8000, false},
        {1, 1, true},           {1, 0x8000, false}, {0x8001, 1, true},
        {0x8001, 0x8000, true}, {0x8001, 2, false}, {0xffffffff, 0x40000000, true},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        log.SetMask(c.mask);
        ryObject object;
        object.SetLog(&log);
        object.Log(c.level, "line %d", 7);
        // The overload without a level is written under every mask, so "unlevelled" is expected in
        // each row.
        object.Log("unlevelled");
        // IsLogEnabled must agree with what was actually written for the same level.
        EXPECT_EQ(object.IsLogEnabled(c.level), c.written) << c.mask << "/" << c.level;
        std::vector<std::string> expected;
        if (c.written)
            expected.push_back("line 7");
        expected.push_back("unlevelled");
        EXPECT_EQ(log.lines, expected) << c.mask << "/" << c.level;
    }
}

TEST(ryLog, MaxLengthCutsOnlyLevelledMessages) {
    CaptureLog log;
    log.SetMask(1);
    log.SetMaxLength(10);
    ryObject object;
    object.SetLog(&log);
    object.Log(1, "%s", kText25);
    object.Log(0, "%s", kText25);
    object.Log("%s", kText25);
    // A text of exactly the maximum length is kept whole and gets no suffix.
    object.Log(1, "%s", "0123456789");
    std::vector<std::string> expected = {"abcdefghij ... 15 more ... ", kText25, kText25,
                                         "0123456789"};
    EXPECT_EQ(log.lines, expected);
}

TEST(ryLog, DisabledLogWritesNothing) {
    CaptureLog log;
    log.SetMask(0xffffffff);
    // Disabling overrides the all-bits mask: neither object calls nor direct Write and WriteText
    // on the log produce a line, and even level 0 reports disabled.
    log.SetEnabled(false);
    ryObject object;
    object.SetLog(&log);
    object.Log(0, "a");
    object.Log(1, "b");
    object.Log("c");
    object.LogException(ryException(-1, "x", "y"), "z");
    log.Write(0, "d");
    log.WriteText("e");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(object.IsLogEnabled(0));
}

// Without a level the exception line ends with its info, the number shown zero-padded to six
// digits (42 as "000042"); with a level the info part is left off.
TEST(ryLog, LogExceptionWithAndWithoutLevel) {
    CaptureLog log;
    log.SetMask(1);
    ryObject object;
    object.SetLog(&log);
    ryExceptionInfo* info = new ryExceptionInfo("detail", 42); // owned by the exception below
    ryException e(2, "No such file or directory", "ryFile::Open", info);
    object.LogException(e, "Loader::Run %d", 3);
    object.LogException(1, e, "Loader::Run %d", 4);
    // Mask 1 and level 2 share no bit, so no third line is expected.
    object.LogException(2, e, "Loader::Run %d", 5);
    std::vector<std::string> expected = {
        "Exception at Loader::Run 3: 2 (No such file or directory) at ryFile::Open Info: detail "
        "000042",
        "Exception at Loader::Run 4: 2 (No such file or directory) at ryFile::Open"};
    EXPECT_EQ(log.lines, expected);
}

// The object has no log of its own, so each call reads the default afresh: "one" reaches first,
// "two" reaches second, and with a null default the messages are dropped and IsLogEnabled is
// false.
TEST(ryLog, ObjectWithoutLogFollowsTheDefaultAtEachCall) {
    DefaultLogGuard guard;
    CaptureLog first;
    CaptureLog second;
    ryObject object;
    ryLog::SetDefault(&first);
    object.Log("one");
    ryLog::SetDefault(&second);
    object.Log("two");
    ryLog::SetDefault(nullptr);
    object.Log("lost");
    object.Log(0, "lost");
    EXPECT_FALSE(object.IsLogEnabled(0));

    CaptureLog own;
    // Once the object has its own log, resetting the default no longer affects it.
    object.SetLog(&own);
    ryLog::SetDefault(&first);
    object.Log("mine");
    EXPECT_EQ(first.lines, std::vector<std::string>{"one"});
    EXPECT_EQ(second.lines, std::vector<std::string>{"two"});
    EXPECT_EQ(own.lines, std::vector<std::string>{"mine"});
}

// Swapping the default while another thread logs must neither lose nor repeat a message: each of
// the 2000 lines lands in exactly one of the two sinks.
TEST(ryLog, DefaultMayBeReplacedWhileAnotherThreadLogs) {
    DefaultLogGuard guard;
    CaptureLog first;
    CaptureLog second;
    ryLog::SetDefault(&first);
    const int kLines = 2000;
    // Only the logging thread touches the sinks; the main thread only swaps the pointer.
    std::thread logger([] {
        ryObject object;
        for (int i = 0; i < kLines; ++i)
            object.Log("line %d", i);
    });
    // Alternates the default on every pass; the guard restores the original after the join.
    for (int i = 0; i < kLines; ++i)
        ryLog::SetDefault(i % 2 ? &first : &second);
    logger.join();
    EXPECT_EQ(first.lines.size() + second.lines.size(), static_cast<size_t>(kLines));
}

TEST(ryLog, BuiltInDefaultIsAStdErrLog) {
    // Holds only while every test that replaces the default restores it through DefaultLogGuard.
    EXPECT_NE(dynamic_cast<ryStdErrLog*>(ryLog::GetDefault()), nullptr);
}

// Each written message becomes the text between angle brackets plus a newline; level 2 is filtered
// by mask 1, WriteText("") still gives "<>", and nothing follows once the log is disabled.
TEST(ryStdErrLog, WritesAngleBracketedLinesCutAtMaxLength) {
    ryStdErrLog log;
    log.SetMask(1);
    log.SetMaxLength(10);
    // Only output produced between this construction and Finish is compared.
    StderrCapture capture;
    log.Write(1, kText25);
    log.Write(0, kText25);
    log.Write(2, "filtered");
    log.WriteText("");
    log.SetEnabled(false);
    log.Write(0, "disabled");
    EXPECT_EQ(capture.Finish(),
              std::string("<abcdefghij ... 15 more ... >\n<") + kText25 + ">\n<>\n");
}

// An enabled ryFncLogger writes "==> " and its formatted text when made and "<== " with the same
// text and the elapsed time when destroyed; level 2 under mask 1 and a null log write nothing.
TEST(ryFncLogger, WritesEntryAndExitLinesOnlyWhenEnabled) {
    CaptureLog log;
    log.SetMask(1);
    {
        ryFncLogger scope(&log, 1, "Load(%d)", 5);
        ryFncLogger disabled(&log, 2, "Hidden");
        ryFncLogger nowhere(nullptr, 0, "Nowhere");
    }
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "==> Load(5)");
    // The elapsed time varies, so only the prefix (rfind from 0 returning 0) and the "ms" ending
    // are checked.
    EXPECT_EQ(log.lines[1].rfind("<== Load(5), ", 0), 0u) << log.lines[1];
    EXPECT_EQ(log.lines[1].substr(log.lines[1].size() - 2), "ms");
}

// The tee's own mask and maximum length decide what reaches its logs: window's mask 0 would block
// level 2, yet it receives the line, cut to 5 so 20 characters remain.
TEST(ryTeeLog, PassesEachMessageOnOnceUnderItsOwnMaskAndLength) {
    CaptureLog window, file, removed;
    window.SetMask(0); // the logs' own masks are not consulted
    ryTeeLog tee;
    tee.SetMask(2);
    tee.SetMaxLength(5);
    tee.Add(&window);
    tee.Add(&file);
    // Adding the same log twice still delivers each message once, and adding null is ignored.
    tee.Add(&file);
    tee.Add(&removed);
    tee.Add(nullptr);
    tee.Remove(&removed);
    EXPECT_TRUE(tee.Contains(&file));
    EXPECT_FALSE(tee.Contains(&removed));

    ryObject object;
    object.SetLog(&tee);
    object.Log(2, "%s", kText25);
    object.Log(1, "filtered out");
    object.Log("%s", kText25); // level 0 is written whole
    const std::vector<std::string> expected = {"abcde ... 20 more ... ", kText25};
    EXPECT_EQ(window.lines, expected);
    EXPECT_EQ(file.lines, expected);
    EXPECT_TRUE(removed.lines.empty());
}

// The logs behind a tee are written one message at a time, while logs come and go.
TEST(ryTeeLog, SerialisesWritersWhileLogsAreAddedAndRemoved) {
    CaptureLog first, second, coming;
    ryTeeLog tee;
    tee.Add(&first);
    tee.Add(&second);
    // Four threads of 500 messages each, so each permanent log must end with 2000 lines.
    constexpr int kThreads = 4, kMessages = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&tee] {
            ryObject object;
            object.SetLog(&tee);
            for (int i = 0; i < kMessages; ++i)
                object.Log("message %d", i);
        });
    // Adding and removing coming races with the writers, so it may receive any number of messages
    // meanwhile.
    for (int i = 0; i < 200; ++i) {
        tee.Add(&coming);
        tee.Remove(&coming);
    }
    // Once Remove has returned, a log is written to no more.
    size_t afterRemove = coming.lines.size();
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(first.lines.size(), size_t{kThreads * kMessages});
    EXPECT_EQ(second.lines.size(), size_t{kThreads * kMessages});
    // Its count must not grow after the last Remove, even though the writers went on afterwards.
    EXPECT_EQ(coming.lines.size(), afterRemove);
}

// Destroying a tee that is the default clears the default to null rather than leaving it pointing
// at the destroyed tee; the guard then restores the original.
TEST(ryTeeLog, ATeeThatGoesWithdrawsItselfAsTheDefault) {
    DefaultLogGuard guard;
    {
        ryTeeLog tee;
        ryLog::SetDefault(&tee);
    }
    EXPECT_EQ(ryLog::GetDefault(), nullptr);
}
