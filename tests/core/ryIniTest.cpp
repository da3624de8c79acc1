/*
 * Tests ryIni, which holds an INI file's text in memory, answers lookups from it and rewrites the
 * file when a change alters it. The fixture gives each test a fresh /tmp directory holding
 * test.ini: Load writes text and opens it, Read and Stat inspect the file afterwards, and
 * EntriesInDir checks that no extra file is left. CaptureLog and FakeFields receive what ryIni
 * logs and what GetSection returns. The cases cover parsing arbitrary text, value escaping, edits
 * that keep all other lines, deletion and renaming, rewrite failures, dotted section paths and
 * concurrent writers.
 */
#include "ryIni.h"

#include "ryException.h"
#include "ryLog.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <utime.h>
#include <vector>

namespace {

// Keeps every line written to it with its level.
class CaptureLog : public ryLog {
public:
    std::vector<std::string> lines;

protected:
    // Only the text is kept; the level parameter is unnamed and dropped.
    void WriteLog(const char* text, int32_t) override { lines.push_back(text); }
};

// Stands in for a ryFieldList: Clear and SetField, a repeated name replaces the value.
struct FakeFields {
    std::vector<std::pair<std::string, std::string>> fields;

    void Clear() { fields.clear(); }
    // A linear search replaces the value of a name already present, so a repeated key keeps its
    // first position but takes the later value.
    void SetField(const ryString& name, const ryString& value) {
        for (auto& field : fields)
            if (field.first == name.GetText()) {
                field.second = value.GetText();
                return;
            }
        fields.emplace_back(name.GetText(), value.GetText());
    }
};

class ryIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ryini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        mPath = mDir + "/test.ini";
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string Read() const {
        std::ifstream in(mPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Put(const std::string& text) const { std::ofstream(mPath, std::ios::binary) << text; }
    // A file holding text, opened.
    void Load(ryIni& ini, const std::string& text) const {
        Put(text);
        // The false argument means a missing file is not created, and Put has just written this
        // one.
        ini.Open(mPath.c_str(), nullptr, false);
    }
    // Zero-initialised, so a failed stat returns all-zero fields.
    struct stat Stat() const {
        struct stat info = {};
        stat(mPath.c_str(), &info);
        return info;
    }
    size_t EntriesInDir() const {
        return size_t(std::distance(std::filesystem::directory_iterator(mDir),
                                    std::filesystem::directory_iterator()));
    }

    std::string mDir;
    std::string mPath;
};

std::string Text(const ryString& text) {
    return std::string(text.GetText(), size_t(text.GetLength()));
}

// Each item is followed by ';', so an empty list joins to "".
std::string Join(const ryStringList& list) {
    std::string joined;
    for (const ryString* item : list)
        joined += Text(*item) + ";";
    return joined;
}

// A file both ryIni and the test can read back.
const char kSample[] = "; Morvana settings\n"
                       "top=0\n"
                       "\n"
                       "[net]\n"
                       "; the main register\n"
                       "server = 10.0.0.1\n"
                       "port=1799\n"
                       "just some words\n"
                       "[Logon]\n"
                       "InstId = 1\n"
                       "\n"
                       "[net]\n"
                       "adapter = eth0\n";

} // namespace

// Keys and values are trimmed, a ';' after the value stays in it, and a section name is kept
// verbatim up to ']', ignoring text after it. A line with an unclosed '[' is skipped, repeated
// sections are searched as one, and "[]" names the root section "". In values '|' becomes a
// newline, "^|" a literal '|' and "^^" a '^', and a trailing '^' is dropped. Zero bytes inside
// keys and values are kept.
TEST_F(ryIniTest, LinesParseSoundlyWhateverTheText) {
    // 4091 characters of value plus the 4-character "k = " make 4095, the length the rewrite test
    // cuts lines to.
    const std::string longValue(6000, 'v');
    struct Case {
        std::string text;
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"key=value\n", "", "key", "value"},
        {"key = value  \n", "", "key", "value"},
        {"key\t=\tvalue  ", "", "key", "value"},
        {"[s]\r\nkey = a ; b\r\n", "s", "key", "a ; b"},
        {"  [ s x ] rest\n k = 1\n", " s x ", "k", "1"},
        {"[broken\nk=2\n", "", "k", "2"},
        {"; k = 1\nk\n[s]\n", "", "k", "<default>"},
        {"[s]\n[t]\nk=1\n", "s", "k", "<default>"},
        {"[s]\na=1\n[t]\n[s]\nk=2\n", "s", "k", "2"},
        {"[]\nk=3\n", "", "k", "3"},
        {"k = x^\n", "", "k", "x"},
        {"k = a|b^|c^^d\n", "", "k", "a\nb|c^d"},
        {"k = " + longValue + "\n", "", "k", longValue.substr(0, 4091)},
        {longValue + "=x\nk=1", "", "k", "1"},
        {std::string("k\0ey = 1\nk = \0\xff\x01\n", 17), "", "k", std::string("\0\xff\x01", 3)},
        {"\n\n[\n]\n=[x]\n", "", "", "[x]"},
        {"", "s", "k", "<default>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        ryIni ini;
        Load(ini, c.text);
        EXPECT_EQ(Text(ini.GetString(c.section, c.key, "<default>")), c.expected);
    }
}

// A fixed-seed linear congruential generator makes the 60 texts the same on every run. Each round
// checks that a case-insensitive lookup finds the key "K" just written and that the text in memory
// equals the file on disk.
TEST_F(ryIniTest, RandomTextNeverBreaksReadingOrWriting) {
    const char alphabet[] = "[]=;^| \t\r\nabK\0\xff";
    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (unsigned n = next() % 200; n > 0; --n)
            text += alphabet[next() % (sizeof alphabet - 1)];
        SCOPED_TRACE(round);
        ryIni ini;
        Load(ini, text);
        ryStringList list;
        FakeFields fields;
        ini.GetSectionNames(list);
        ini.GetKeyNames("a", list);
        ini.GetSection("", fields);
        ini.GetString("a", "b", nullptr, false, round % 2 == 0);
        ini.SectionExists("a");
        ini.SetString("a", "K", "new|value");
        EXPECT_EQ(Text(ini.GetString("a", "k", nullptr, false, false)), "new|value");
        EXPECT_EQ(Text(ini.GetContent()), Read());
        ini.DeleteSection("a", round % 3 == 0);
        EXPECT_TRUE(ini.GetString("a", "k").IsEmpty());
    }
}

// A value is stored on one line: newline becomes '|', '^' becomes "^^", '|' becomes "^|", and CR
// LF becomes a single '|' that reads back as "\n".
TEST_F(ryIniTest, ValuesAreStoredOnOneLine) {
    struct Case {
        const char* value;
        const char* stored;
        const char* readBack;
    } cases[] = {
        {"a\nb", "a|b", "a\nb"},   {"x^y", "x^^y", "x^y"}, {"p|q", "p^|q", "p|q"},
        {"c\r\nd", "c|d", "c\nd"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ryIni ini;
        Load(ini, "[s]\nk = old\n");
        ini.SetString("s", "k", c.value);
        EXPECT_EQ(Read(), std::string("[s]\nk = ") + c.stored + "\n");
        EXPECT_EQ(Text(ini.GetString("s", "k")), c.readBack);
    }
}

// SetString finds "port" whatever its case and rewrites the key as given in "key = value" form. A
// new key goes into the first [net] block just before its first key line, and a new section is
// appended at the end, with each later key put above the keys already there. A null section is
// written as "[.]", an integer key as its digits, and a double with six decimals.
TEST_F(ryIniTest, WritesChangeOnlyTheirLineAndKeepEverythingElse) {
    ryIni ini;
    Load(ini, kSample);
    std::string expected = kSample;

    ini.SetString("net", "PORT", "2002");
    expected.replace(expected.find("port=1799"), 9, "PORT = 2002");
    EXPECT_EQ(Read(), expected);

    ini.SetInt("net", "timeout", 15);
    expected.insert(expected.find("server = "), "timeout = 15\n");
    EXPECT_EQ(Read(), expected);

    ini.SetBool("Remote", "auto", true);
    expected += "[Remote]\nauto = 1\n";
    ini.SetString("Remote", "user", "anna");
    expected.insert(expected.find("auto = 1"), "user = anna\n");
    ini.SetString(nullptr, 7, "seven");
    expected += "[.]\n7 = seven\n";
    ini.SetDouble("Remote", "ratio", 0.5);
    ini.SetLong("Remote", 8, -9L);
    expected.insert(expected.find("user = anna"), "8 = -9\nratio = 0.500000\n");
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(Text(ini.GetContent()), expected);
    EXPECT_EQ(Text(ini.GetString("net", "adapter")), "eth0");
    EXPECT_EQ(Text(ini.GetString(".", 7)), "seven");
}

// A rewrite strips trailing blanks and CR from every line, turns the tab-only line into an empty
// one, cuts the 5000-character line to 4095 and ends the last line with a newline.
TEST_F(ryIniTest, RewriteStripsTrailingBlanksAndCutsLongLines) {
    ryIni ini;
    Load(ini, "a = 1  \r\n\t\n" + std::string(5000, 'c') + "\nb=2");
    ini.SetString("", "b", "3");
    EXPECT_EQ(Read(), "a = 1\n\n" + std::string(4095, 'c') + "\nb = 3\n");
}

// Lookups compare section and key exactly unless the last argument is false. SetString matches
// "InstId" regardless of case and writes the new spelling.
TEST_F(ryIniTest, KeysCompareExactlyOnlyWhenAsked) {
    ryIni ini;
    Load(ini, "[Logon]\nInstId = 1\n");
    EXPECT_TRUE(ini.GetString("Logon", "instid").IsEmpty());
    EXPECT_EQ(Text(ini.GetString("Logon", "instid", nullptr, false, false)), "1");
    EXPECT_TRUE(ini.GetString("logon", "InstId").IsEmpty());
    ini.SetString("Logon", "instid", "2");
    EXPECT_EQ(Read(), "[Logon]\ninstid = 2\n");
}

// The old modification time and an unchanged inode show the file was neither rewritten nor
// replaced by a new file.
TEST_F(ryIniTest, OperationsThatChangeNothingLeaveTheFileUntouched) {
    struct Case {
        const char* name;
        std::function<void(ryIni&)> call;
    } cases[] = {
        {"same value", [](ryIni& ini) { ini.SetString("net", "SERVER", "10.0.0.1"); }},
        {"same number", [](ryIni& ini) { ini.SetInt("net", "port", 1799); }},
        {"empty on missing key", [](ryIni& ini) { ini.SetString("net", "none", ""); }},
        {"read with create of a present key",
         [](ryIni& ini) { ini.GetString("net", "port", "1", true); }},
        {"create without default", [](ryIni& ini) { ini.GetString("net", "x", nullptr, true); }},
        {"missing key", [](ryIni& ini) { ini.DeleteKey("net", "none", true); }},
        {"missing section", [](ryIni& ini) { ini.DeleteSection("none", false); }},
        {"rename missing section", [](ryIni& ini) { ini.RenameSection("none", "x"); }},
        {"rename missing key", [](ryIni& ini) { ini.RenameKey("net", "none", "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ryIni ini;
        Load(ini, kSample);
        struct utimbuf past = {1000000000, 1000000000};
        ASSERT_EQ(utime(mPath.c_str(), &past), 0);
        struct stat before = Stat();
        c.call(ini);
        struct stat after = Stat();
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtime, 1000000000);
        EXPECT_EQ(Read(), kSample);
    }
}

// With create, a missing key is written with its default into its section, or into a new section
// at the end. An empty file gets nothing written, though the default is still returned.
TEST_F(ryIniTest, ReadWithCreateWritesAMissingDefault) {
    ryIni ini;
    Load(ini, "[s]\nk=1\n");
    EXPECT_EQ(Text(ini.GetString("s", "new", "d", true)), "d");
    EXPECT_EQ(Text(ini.GetString("t", 5, "e", true)), "e");
    EXPECT_EQ(Read(), "[s]\nnew = d\nk=1\n[t]\n5 = e\n");

    Load(ini, "");
    EXPECT_EQ(Text(ini.GetString("s", "k", "d", true)), "d");
    EXPECT_EQ(Read(), "");
}

// The occurrence index counts from 0 among the keys that match: exact "k" has the matches 1 and 3,
// so index 1 gives 3, while ignoring case it gives 2. An index past the matches gives the default.
TEST_F(ryIniTest, OccurrenceIndexPicksARepeatedKey) {
    ryIni ini;
    Load(ini, "[s]\nk=1\nK=2\nk=3\n");
    ini.SetOccurrence(1);
    EXPECT_EQ(Text(ini.GetString("s", "k")), "3");
    EXPECT_EQ(Text(ini.GetString("s", "k", nullptr, false, false)), "2");
    ini.SetOccurrence(3);
    EXPECT_EQ(Text(ini.GetString("s", "k", "none")), "none");
    // With create the first occurrence is taken before anything is written.
    EXPECT_EQ(Text(ini.GetString("s", "k", "d", true)), "1");
    EXPECT_EQ(Read(), "[s]\nk=1\nK=2\nk=3\n");

    // As the expected text shows, SetString rewrote the first k line, and the following read
    // returns 9 from that line.
    ini.SetOccurrence(1);
    ini.SetString("s", "k", "9");
    EXPECT_EQ(Read(), "[s]\nk = 9\nK=2\nk=3\n");
    EXPECT_EQ(Text(ini.GetString("s", "k")), "9");
}

// DeleteKey and DeleteSection rewrite the file, which strips trailing blanks from every line.
// DeleteKey affects only the first matching key and can turn it into a "; " comment. Removing a
// section takes every block of that name with its keys and loose lines, but keeps comment lines.
// Commenting a section out prefixes each of its lines except existing comments. Renames change
// every header or only the first key and leave other lines byte for byte.
TEST_F(ryIniTest, DeleteAndRenameRewriteTheirLines) {
    const std::string base = "top=0\n[a]\n; note\nx = 1  \ny=2\nloose\n[b]\nz=3 \n[a]\nx=4\n";
    struct Case {
        const char* name;
        std::function<void(ryIni&)> call;
        std::string expected;
    } cases[] = {
        {"delete key", [](ryIni& ini) { ini.DeleteKey("a", "X"); },
         "top=0\n[a]\n; note\ny=2\nloose\n[b]\nz=3\n[a]\nx=4\n"},
        {"comment key out", [](ryIni& ini) { ini.DeleteKey("a", "x", true); },
         "top=0\n[a]\n; note\n; x = 1\ny=2\nloose\n[b]\nz=3\n[a]\nx=4\n"},
        {"delete section", [](ryIni& ini) { ini.DeleteSection("a"); }, "top=0\n; note\n[b]\nz=3\n"},
        {"comment section out", [](ryIni& ini) { ini.DeleteSection("a", true); },
         "top=0\n; [a]\n; note\n; x = 1\n; y=2\n; loose\n[b]\nz=3\n; [a]\n; x=4\n"},
        {"rename section", [](ryIni& ini) { ini.RenameSection("a", "c d"); },
         "top=0\n[c d]\n; note\nx = 1  \ny=2\nloose\n[b]\nz=3 \n[c d]\nx=4\n"},
        {"rename key", [](ryIni& ini) { ini.RenameKey("a", "X", "w"); },
         "top=0\n[a]\n; note\nw = 1  \ny=2\nloose\n[b]\nz=3 \n[a]\nx=4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ryIni ini;
        Load(ini, base);
        c.call(ini);
        EXPECT_EQ(Read(), c.expected);
        EXPECT_EQ(Text(ini.GetContent()), c.expected);
    }
}

// Repeated section headers are listed each time, and the keys of repeated blocks are listed
// together. GetSection clears the target first, so "stale" disappears, and passes values as
// stored: "a|b" is not turned into a newline.
TEST_F(ryIniTest, ListsSectionsKeysAndFields) {
    ryIni ini;
    Load(ini, "k0=0\n[a]\nx = 1 \ny=a|b\nx=5\n[b]\n[a]\nz=3\n");
    ryStringList list;
    ini.GetSectionNames(list);
    EXPECT_EQ(Join(list), "a;b;a;");
    ini.GetKeyNames("a", list);
    EXPECT_EQ(Join(list), "x;y;x;");
    ini.GetKeyNames("", list);
    EXPECT_EQ(Join(list), "k0;");
    EXPECT_TRUE(ini.SectionExists("b"));
    EXPECT_FALSE(ini.SectionExists("c"));

    FakeFields fields;
    fields.SetField(ryString("stale"), ryString("1"));
    ini.GetSection("a", fields);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(fields.fields, (Fields{{"x", "5"}, {"y", "a|b"}}));
}

// Creating a missing file writes a header and gives mode 0600, and Create rewrites that header.
// The inner scope destroys the first object before the file is reopened. A later rewrite of the
// 0644 file keeps its mode and leaves no second directory entry.
TEST_F(ryIniTest, CreateMakesAFileOnlyItsOwnerCanRead) {
    {
        ryIni ini(mPath.c_str(), nullptr, true);
        EXPECT_EQ(Read(), "; INI-File\n;\n");
        EXPECT_EQ(Stat().st_mode & 07777, 0600u);
        ini.Create(nullptr);
        EXPECT_EQ(Read(), "; INI - File\n;\n");
    }
    ASSERT_EQ(chmod(mPath.c_str(), 0644), 0);
    ryIni ini(mPath.c_str(), nullptr, false);
    ini.SetString("s", "k", "v");
    EXPECT_EQ(Stat().st_mode & 07777, 0644u);
    EXPECT_EQ(Read(), "; INI - File\n;\n[s]\nk = v\n");
    EXPECT_EQ(EntriesInDir(), 1u);
}

// Without create a missing file raises with ryFile's read message.
TEST_F(ryIniTest, OnlyAMissingFileIsCreated) {
    ryIni ini;
    try {
        ini.Open(mPath.c_str(), nullptr, false);
        ADD_FAILURE() << "no exception";
    } catch (const ryException& e) {
        EXPECT_EQ(std::string(e.GetText().GetText()),
                  "2 (No such file or directory) at ryFile::Read ReadTextFile(" + mPath + ")");
    }
    // A path that exists but cannot be read as a file is reported, not replaced.
    std::filesystem::create_directory(mPath);
    std::ofstream(mPath + "/inside") << "x";
    EXPECT_THROW(ini.Open(mPath.c_str(), nullptr, true), ryException);
    EXPECT_TRUE(std::filesystem::exists(mPath + "/inside"));

    // The second argument is prefixed to the name to form the path.
    ryIni prefixed("other.ini", (mDir + "/").c_str(), true);
    EXPECT_EQ(std::string(prefixed.GetName().GetText()), mDir + "/other.ini");
}

// In both cases the rewrite fails. ryIni then logs one line naming SetString and the path, keeps
// its text and the old value, and leaves no temporary file in the directory.
TEST_F(ryIniTest, FailedRewriteKeepsFileAndTextAndIsLogged) {
    struct Case {
        const char* name;
        // Makes the next rewrite fail, also for root; returns the cleanup.
        std::function<std::function<void()>(const std::string& path)> breakIt;
        bool fileStays;
    } cases[] = {
        {"file size limit (as a full disk)",
         [](const std::string&) -> std::function<void()> {
             struct rlimit saved;
             getrlimit(RLIMIT_FSIZE, &saved);
             struct rlimit tight = saved;
             // Only the soft limit is lowered, so the saved limits can be set back. Ignoring
             // SIGXFSZ makes an oversized write fail with an error instead of ending the process.
             tight.rlim_cur = 16;
             setrlimit(RLIMIT_FSIZE, &tight);
             auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
             return [saved, oldHandler] {
                 setrlimit(RLIMIT_FSIZE, &saved);
                 std::signal(SIGXFSZ, oldHandler);
             };
         },
         true},
        {"rename refused (path became a directory)",
         [](const std::string& path) -> std::function<void()> {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
             std::ofstream(path + "/inside") << "x";
             return [] {};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ryIni ini;
        Load(ini, kSample);
        CaptureLog log;
        ini.SetLog(&log);
        std::function<void()> restore = c.breakIt(mPath);
        ini.SetString("net", "server", "10.0.0.2");
        restore();

        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Exception at ryIni::SetString(" + mPath + "): ", 0), 0u)
            << log.lines[0];
        EXPECT_EQ(Text(ini.GetContent()), kSample);
        EXPECT_EQ(Text(ini.GetString("net", "server")), "10.0.0.1");
        EXPECT_EQ(EntriesInDir(), 1u);
        if (c.fileStays)
            EXPECT_EQ(Read(), kSample);
        else
            EXPECT_TRUE(std::filesystem::exists(mPath + "/inside"));
        // Clears the path whether it is a file or a directory, so the next case starts from
        // nothing.
        std::filesystem::remove_all(mPath);
    }
}

// A position joins its pushed names with dots, and a section given with a position is looked up
// under that dotted prefix. Child names are the next component after the prefix, each listed once
// in order of first appearance, so [ab] is not a child of a. Deleting a at the root removes [a]
// and every [a.*] section, including the one just written.
TEST_F(ryIniTest, PositionsAddressNestedSections) {
    ryIniTreePosition position;
    position.Push("a");
    position.Push("b");
    EXPECT_STREQ(position.GetText(), "a.b");
    EXPECT_EQ(position.GetCount(), 2);

    ryIni ini;
    Load(ini, "[a]\n[ab]\nk=0\n[a.x]\n[a.b.c.d]\n[a.x.y]\n");
    ini.SetString(position, "c", "k", "1");
    EXPECT_EQ(Text(ini.GetString("a.b.c", "k")), "1");
    EXPECT_EQ(Text(ini.GetString(position, "c", "k")), "1");

    position.Pop();
    ryStringList names;
    ini.GetSectionNames(position, names);
    EXPECT_EQ(Join(names), "x;b;");
    ini.GetSectionNames(ryIniTreePosition(), names);
    EXPECT_EQ(Join(names), "a;ab;");

    ini.DeleteSection(ryIniTreePosition(), "a");
    EXPECT_EQ(Read(), "[ab]\nk=0\n");
    position.Pop();
    position.Pop();
    EXPECT_EQ(position.GetCount(), 0);
    EXPECT_TRUE(position.IsEmpty());
    EXPECT_EQ(ryIniTreePosition("p.q.r").GetCount(), 3);
}

// Two threads add ten keys each; the 21 keys and the match between memory and file show no
// concurrent write was lost.
TEST_F(ryIniTest, OneObjectServesSeveralThreads) {
    ryIni ini;
    Load(ini, "[s]\nfirst = 1\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&ini, t] {
            for (int i = 0; i < 10; ++i)
                ini.SetInt("s", t * 100 + i, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    ryStringList keys;
    ini.GetKeyNames("s", keys);
    EXPECT_EQ(keys.GetCount(), 21);
    EXPECT_EQ(Text(ini.GetContent()), Read());
}

// Without a file every change is ignored, a create-read returns its default, the content stays
// empty and nothing is created in the directory.
TEST_F(ryIniTest, WithoutAFileChangesDoNothing) {
    ryIni ini;
    ini.SetString("s", "k", "v");
    ini.Create("t");
    EXPECT_EQ(Text(ini.GetString("s", "k", "d", true)), "d");
    EXPECT_TRUE(ini.GetContent().IsEmpty());
    EXPECT_EQ(EntriesInDir(), 0u);
}
