/*
 * Tests the journal in three layers. ryJournalRecord builds one JSON line per event, with time and
 * event first. ryJournalReader parses such a line back into a flat map of names to texts and
 * refuses anything else. ryJournal appends records to a file readable only by its owner; it
 * rotates by size, limits the rate of some records, recovers from failed opens and repairs a line
 * a crash cut short. The file tests each work in their own temporary folder, which is removed
 * afterwards, and several check their results by parsing lines back with ParseLine.
 */
#include "ryJournal.h"

#include "ryJournalReader.h"
#include "ryJournalRecord.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Fields = ryJournalReader::Fields;

// Creates a unique folder under /tmp on construction and deletes it with everything inside on
// destruction, so each test's files go away even when an assertion returns early.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/ryJournalTest.XXXXXX";
        // mkdtemp replaces the six X characters in place and returns that same buffer, so the path
        // is copied into mPath before pattern goes out of scope.
        mPath = mkdtemp(pattern);
    }
    // Removes the folder through the shell with the path in single quotes; the exit status of
    // system is discarded.
    ~TempFolder() { (void)system(("rm -rf '" + mPath + "'").c_str()); }
    std::string File(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Reads the file as text lines without their newline characters. A missing file gives an empty
// vector, and a last line with no newline still counts as a line.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Returns the file's exact bytes, read in binary mode, for checks where the final newline or a
// partial line matters.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 2026-12-13 23:05:01.042 UTC
const int64_t kSomeTime = 1797203101042;

TEST(ryJournalRecord, FieldsAreWrittenAsJsonInTheirOrderAfterTimeAndEvent) {
    ryJournalRecord record("login", kSomeTime);
    record.Add("user", "M\xfcller \"the\\boss\"\t")
        .AddNumber("bytes", -1234567890123)
        .AddFlag("admin", true)
        .Add("source", "127.0.0.1");
    EXPECT_EQ(record.GetLine(),
              "{\"time\":\"2026-12-13T23:05:01.042Z\",\"event\":\"login\",\"user\":\"M\xc3\xbcller "
              "\\\"the\\\\boss\\\"\\u0009\",\"bytes\":-1234567890123,\"admin\":true,\"source\":"
              "\"127.0.0.1\"}\n");
}

TEST(ryJournalRecord, ALongTextIsCutAndMarked) {
    // The text is 10 bytes over kMaxText, so only its first kMaxText bytes are kept, followed by
    // the marker.
    std::string longText(ryJournalRecord::kMaxText + 10, 'x');
    Fields fields;
    std::string line = ryJournalRecord("e", 0).Add("target", longText).GetLine();
    // GetLine ends the line with a newline, which is dropped before ParseLine is given the line.
    line.pop_back();
    ASSERT_TRUE(ryJournalReader::ParseLine(line, fields));
    EXPECT_EQ(fields["target"], std::string(ryJournalRecord::kMaxText, 'x') + "...(cut)");
}

TEST(ryJournalRecord, FieldsNamedForCredentialsAreWithheld) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {
        {"password", true},     {"pwd", true},           {"user_password", true},
        {"passwordHash", true}, {"PIN", true},           {"tunnel-key", true},
        {"apiToken", true},     {"client_secret", true}, {"credentials", true},
        {"user", false},        {"target", false},       {"keyring", false},
        {"pinned", false},      {"installation", false}, {"bytes_to_target", false},
    };
    // The cases expect a name to be secret when one of its parts is a credential word in any
    // letter case, with parts split at _, - or a change to upper case (passwordHash, tunnel-key).
    // Names such as keyring, pinned and installation only begin with such a word and stay visible.
    // For a secret name the test value must not appear anywhere in the line.
    for (const Case& c : cases) {
        EXPECT_EQ(ryJournalRecord::IsSecretName(c.name), c.secret) << c.name;
        std::string line = ryJournalRecord("e", 0).Add(c.name, "hunter2").GetLine();
        EXPECT_EQ(line.find("hunter2") == std::string::npos, c.secret) << line;
    }
    // Withholding also covers AddNumber, and a lower-case pin counts the same as PIN.
    std::string line = ryJournalRecord("e", 0).AddNumber("pin", 4711).GetLine();
    EXPECT_EQ(line.find("4711"), std::string::npos) << line;
}

TEST(ryJournalReader, ReadsBackWhatARecordHolds) {
    std::string line = ryJournalRecord("relay_close", kSomeTime)
                           .Add("user", "J\xf6rg\n")
                           .AddNumber("bytes_to_target", 42)
                           .AddFlag("admin", false)
                           .GetLine();
    line.pop_back();
    Fields fields;
    ASSERT_TRUE(ryJournalReader::ParseLine(line, fields));
    // Every value comes back as text, numbers and flags included, and the escaped newline is
    // turned back into a real one.
    EXPECT_EQ(fields, (Fields{{"time", "2026-12-13T23:05:01.042Z"},
                              {"event", "relay_close"},
                              {"user", "J\xc3\xb6rg\n"},
                              {"bytes_to_target", "42"},
                              {"admin", "false"}}));
}

TEST(ryJournalReader, LinesThatAreNoFlatRecordAreRefused) {
    // A line is accepted only as one object with unique quoted names and values that are strings,
    // whole numbers, flags or null. Each refused line below breaks one of these rules.
    const char* lines[] = {
        "",
        "{\"time\":\"x\",\"event\":\"lo",  // cut off
        "{\"a\":1,\"a\":2}",               // a name twice
        "{\"a\":{\"b\":1}}",               // nested
        "{\"a\":[1]}",                     // a list
        "{\"a\":1} x",                     // something after it
        "{\"a\":\"\\x\"}",                 // no such escape
        "{\"a\":\"tab\there\"}",           // a raw control character
        "{\"a\":1.5}",                     // no whole number
        "{\"a\":12345678901234567890123}", // too long a number
        "{a:1}",                           // an unquoted name
        "[\"a\"]",
    };
    Fields fields;
    for (const char* line : lines)
        EXPECT_FALSE(ryJournalReader::ParseLine(line, fields)) << line;
    EXPECT_TRUE(ryJournalReader::ParseLine("{}", fields));
    // Whitespace around every token is allowed, and null counts as a value.
    EXPECT_TRUE(ryJournalReader::ParseLine(" { \"a\" : null , \"b\":-3 } ", fields));
}

TEST(ryJournal, AppendsWholeLinesToAFileOnlyItsOwnerMayRead) {
    TempFolder folder;
    std::string path = folder.File("journal.jsonl");
    {
        std::ofstream old(path);
        old << "{\"event\":\"earlier\"}\n";
    }
    // The existing file is widened to 0644 so the test checks that the journal narrows the mode of
    // a file it did not create.
    chmod(path.c_str(), 0644);
    ryJournal journal(path.c_str());
    ASSERT_TRUE(journal.Open());
    EXPECT_TRUE(journal.Write(ryJournalRecord("first").Add("user", "a")));
    EXPECT_TRUE(journal.Write(ryJournalRecord("second").AddNumber("n", 2)));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mode must now be 0600 even though the file already existed.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::vector<std::string> lines = Lines(path);
    // The old line is kept and the two new records are appended after it, so the file was not
    // truncated.
    ASSERT_EQ(lines.size(), 3u);
    Fields fields;
    ASSERT_TRUE(ryJournalReader::ParseLine(lines[2], fields));
    EXPECT_EQ(fields["event"], "second");
    EXPECT_EQ(fields["n"], "2");
}

TEST(ryJournal, RotatesBySizeAndKeepsTheGivenNumberOfOldFiles) {
    TempFolder folder;
    std::string path = folder.File("journal.jsonl");
    // The value of n stays a single digit, so all ten records are exactly as long as this one and
    // the size limit holds exactly three of them.
    std::string line = ryJournalRecord("e", 0).AddNumber("n", 0).GetLine();
    // Three records fit into one file.
    ryJournal journal(path.c_str(), int64_t(line.size()) * 3, 2);
    journal.SetSync(false);
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(journal.Write(ryJournalRecord("e", 0).AddNumber("n", n))) << n;
    auto numbers = [](const std::string& file) {
        std::string joined;
        Fields fields;
        for (const std::string& text : Lines(file)) {
            EXPECT_TRUE(ryJournalReader::ParseLine(text, fields)) << text;
            joined += fields["n"];
        }
        return joined;
    };
    // Tracing ten records with three per file and two old files kept: 0-2 are dropped, 3-5 end in
    // .2, 6-8 in .1, and 9 is in the live file. The oldest file is discarded rather than renamed
    // to .3.
    EXPECT_EQ(numbers(path), "9");
    EXPECT_EQ(numbers(path + ".1"), "678");
    EXPECT_EQ(numbers(path + ".2"), "345");
    EXPECT_NE(access((path + ".3").c_str(), F_OK), 0);
}

TEST(ryJournal, RecordsThatOutsidersCauseAreWrittenAtALimitedRateOthersAlways) {
    TempFolder folder;
    std::string path = folder.File("journal.jsonl");
    ryJournal journal(path.c_str());
    journal.SetSync(false);
    int limited = 0;
    // Of three bursts' worth of calls made back to back, exactly kLimitedBurst are expected to be
    // written.
    for (int n = 0; n < 3 * ryJournal::kLimitedBurst; ++n)
        limited += journal.WriteLimited(ryJournalRecord("refused")) ? 1 : 0;
    EXPECT_EQ(limited, ryJournal::kLimitedBurst);
    // A flood of refusals does not crowd out what must be recorded.
    EXPECT_TRUE(journal.Write(ryJournalRecord("login")));
    // The file holds the burst plus the one unlimited record.
    EXPECT_EQ(Lines(path).size(), size_t(ryJournal::kLimitedBurst) + 1);
}

TEST(ryJournal, AJournalThatCannotBeWrittenSaysSoAndRecoversOnceItCan) {
    TempFolder folder;
    std::string blocker = folder.File("blocker");
    // A regular file where the folder should be: no user, not even root, can create in it.
    std::ofstream(blocker) << "x";
    std::string path = blocker + "/journal.jsonl";
    ryJournal journal(path.c_str());
    // While the parent is a file, Open and Write both fail, IsWritable reports false, and the
    // error text names the path.
    EXPECT_FALSE(journal.Open());
    EXPECT_FALSE(journal.Write(ryJournalRecord("login")));
    EXPECT_FALSE(journal.IsWritable());
    EXPECT_NE(journal.GetError().find(path), std::string::npos) << journal.GetError();

    // Replacing the blocker with a real folder lets the same object succeed on its next Write
    // without a new Open call, so a Write after a failure tries to open again.
    ASSERT_EQ(unlink(blocker.c_str()), 0);
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    EXPECT_TRUE(journal.Write(ryJournalRecord("login")));
    EXPECT_TRUE(journal.IsWritable());
    EXPECT_EQ(Lines(path).size(), 1u);
}

TEST(ryJournal, AStartOfALineThatACrashLeftIsTakenBackBeforeTheNextRecord) {
    TempFolder folder;
    std::string path = folder.File("journal.jsonl");
    std::string whole = ryJournalRecord("whole", 0).GetLine();
    // The file ends in a partial record with no newline. The next Write must drop those bytes
    // rather than append after them.
    std::ofstream(path) << whole << "{\"time\":\"2026-12-";
    // No Open is called here, so the repair must also happen when Write opens the file.
    ryJournal journal(path.c_str());
    ASSERT_TRUE(journal.Write(ryJournalRecord("next", 0)));
    EXPECT_EQ(Content(path), whole + ryJournalRecord("next", 0).GetLine());
}

// Writers killed at random moments in a flood of records that span several pages each (the
// system copies a write page by page, so a kill can cut one): once the journal is opened
// again, as a restarted server does, every line of the file is a whole record.
TEST(ryJournal, WritersKilledDuringAFloodLeaveOnlyWholeRecords) {
    TempFolder folder;
    std::string path = folder.File("journal.jsonl");
    // Each round runs a child writer and kills it after a wait that grows by one millisecond per
    // round, so the kills land at different points of a write.
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A limit of 2^40 bytes keeps rotation out of the way, so all rounds share one file.
            ryJournal journal(path.c_str(), int64_t(1) << 40);
            journal.SetSync(false);
            for (int n = 0;; ++n) {
                ryJournalRecord record("flood");
                // Four fields of 1000 to 3999 bytes each, their lengths varying with n and field,
                // make every record at least 4000 bytes long.
                for (int field = 0; field < 4; ++field)
                    record.Add(("text" + std::to_string(field)).c_str(),
                               std::string(1000 + (n * 37 + field * 1013) % 3000, 'a' + field));
                // The child never leaves this loop; only SIGKILL ends it, so no destructor or exit
                // handler runs.
                journal.Write(record);
            }
        }
        usleep(2000 + round * 1000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Opening the file again is what must remove a record the kill cut short, as a restarted
        // server would.
        ryJournal reopened(path.c_str(), int64_t(1) << 40);
        ASSERT_TRUE(reopened.Open());
    }
    ryJournalReader reader;
    std::string error;
    ASSERT_TRUE(reader.ReadFile(
        path.c_str(), [](const Fields&) {}, error))
        << error;
    // More than twenty good lines shows the children did write, and no bad line may remain.
    EXPECT_GT(reader.GetGood(), 20);
    EXPECT_EQ(reader.GetBad(), 0);
    std::string content = Content(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
}

} // namespace
