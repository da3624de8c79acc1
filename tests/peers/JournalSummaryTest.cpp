/*
 * Tests the journal summary, which reads a journal of JSON lines and prints a table of its records
 * with a closing count, and the parsing of its command line. The fixture writes three records and
 * one unfinished line into a fresh temporary folder. Each test prints the table through Summary,
 * narrowed by a filter that ParseArguments fills from --since, --user and --installation.
 */
#include "JournalSummary.h"

#include "ryJournal.h"
#include "ryJournalRecord.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 2026-12-13 10:00:00 UTC
const int64_t kMorning = 1797156000000;

class JournalSummaryTest : public ::testing::Test {
protected:
    // The three records lie one hour (3600000 ms) apart, so each --since case falls between two of
    // them or on one.
    void SetUp() override {
        char pattern[] = "/tmp/JournalSummaryTest.XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern itself and returns it, so mFolder must take the
        // path before pattern goes out of scope.
        mFolder = mkdtemp(pattern);
        mPath = mFolder + "/journal.jsonl";
        ryJournal journal(mPath.c_str());
        journal.SetSync(false);
        journal.Write(ryJournalRecord("login", kMorning)
                          .Add("source", "10.0.0.7")
                          .Add("user", "anna")
                          .Add("result", "granted"));
        // duration_ms 3725000 is 3725 s, which the table shows as 1:02:05.
        journal.Write(ryJournalRecord("tunnel_close", kMorning + 3600000)
                          .Add("source", "10.0.0.7")
                          .Add("user", "anna")
                          .AddNumber("installation", 1004)
                          .Add("target", "localhost:22")
                          .AddNumber("bytes_to_target", 1200)
                          .AddNumber("bytes_from_target", 35000)
                          .AddNumber("duration_ms", 3725000)
                          .Add("end", "closed"));
        // This record has no source and no installation; its target_login is shown as login 7 in
        // the INSTALLATION column and its kind in the last column.
        journal.Write(ryJournalRecord("tunnel_grant", kMorning + 7200000)
                          .Add("user", "J\xf6rg")
                          .Add("kind", "startloginvpn")
                          .AddNumber("target_login", 7));
        // What no reader makes sense of is counted, not shown.
        std::ofstream(mPath, std::ios::app) << "{\"time\":\"broken\n";
    }
    // Removes the folder with the journal and the printed table.
    void TearDown() override { (void)system(("rm -rf '" + mFolder + "'").c_str()); }

    // Prints through a real FILE and reads that file back whole; a failed Print fails the test
    // with its error, but the text is still returned.
    std::string Summary(const JournalSummary::Filter& filter) {
        std::string outPath = mFolder + "/out.txt";
        FILE* out = fopen(outPath.c_str(), "w");
        std::string error;
        EXPECT_TRUE(JournalSummary(filter).Print(mPath.c_str(), out, error)) << error;
        fclose(out);
        std::ifstream in(outPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string mFolder;
    std::string mPath;
};

// After the first row's SOURCE cell come two blanks and the empty INSTALLATION (12), TARGET (12),
// TO TARGET (9), FROM TARGET (11) and DURATION (8) cells with their gaps: 2 + 14 + 14 + 11 + 13 +
// 10 = 64 blanks before granted.
TEST_F(JournalSummaryTest, ATableOfTheRecordsInColumns) {
    // Each column as wide as its widest cell (a UTF-8 character counts once), two blanks
    // between columns, empty cells kept.
    EXPECT_EQ(Summary({}),
              "TIME (UTC)           EVENT         USER  SOURCE    INSTALLATION  TARGET        "
              "TO TARGET  FROM TARGET  DURATION  RESULT\n"
              "2026-12-13 10:00:00  login         anna  10.0.0.7" +
                  std::string(64, ' ') +
                  "granted\n"
                  "2026-12-13 11:00:00  tunnel_close  anna  10.0.0.7  1004          localhost:22  "
                  "1200       35000        1:02:05   closed\n"
                  "2026-12-13 12:00:00  tunnel_grant  J\xc3\xb6rg" +
                  std::string(12, ' ') + "login 7" + std::string(55, ' ') +
                  "startloginvpn\n"
                  "3 record(s); 1 line(s) that are no record skipped\n");
}

// A time equal to a record's time keeps that record (11:00:00Z keeps two), a leading zero in an
// installation id is accepted, and filters given together must all hold.
TEST_F(JournalSummaryTest, FiltersKeepTheRecordsSinceATimeOfAUserOrOfAnInstallation) {
    struct Case {
        std::vector<std::string> arguments;
        size_t rows;
    } cases[] = {
        {{"--since", "2026-12-13"}, 3},
        {{"--since", "2026-12-13T10:30"}, 2},
        {{"--since", "2026-12-13 11:00:00Z"}, 2},
        {{"--since", "2026-12-14"}, 0},
        {{"--user", "anna"}, 2},
        {{"--installation", "1004"}, 1},
        {{"--installation", "01004", "--user", "nobody"}, 0},
    };
    for (const Case& c : cases) {
        // The journal path comes first, and ParseArguments must hand it back unchanged in file.
        std::vector<std::string> arguments = {mPath};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string file, error;
        JournalSummary::Filter filter;
        ASSERT_TRUE(JournalSummary::ParseArguments(arguments, file, filter, error)) << error;
        EXPECT_EQ(file, mPath);
        std::string table = Summary(filter);
        // Only the count on the closing line is checked, not the rows themselves.
        EXPECT_NE(table.find(std::to_string(c.rows) + " record(s)"), std::string::npos)
            << c.arguments[1] << "\n"
            << table;
    }
}

// Each case must fail and its error must name the reason: an option where the file belongs reads
// as a missing file, a month 13 or a one-digit hour is no UTC time, and only positive installation
// ids are taken.
TEST(JournalSummary, ArgumentsThatDoNotFitAreRefusedNamingWhy) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{}, "needs the journal file"},
        {{"--since", "2026"}, "needs the journal file"},
        {{"j", "--since"}, "--since needs a value"},
        {{"j", "--since", "2026-13"}, "is no UTC time"},
        {{"j", "--since", "2026-12-13T1:00"}, "is no UTC time"},
        {{"j", "--installation", "0"}, "is no installation id"},
        {{"j", "--installation", "-3"}, "is no installation id"},
        {{"j", "--verbose", "1"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::string file, error;
        JournalSummary::Filter filter;
        EXPECT_FALSE(JournalSummary::ParseArguments(c.arguments, file, filter, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
