/*
 * Tests ryFile, a path-based file object with a stream family of open modes, a block family,
 * whole-file operations done while closed, and static path helpers. Each test runs in a fresh
 * mkdtemp directory that TearDown removes with remove_all; Read and Put move raw bytes, so binary
 * content round-trips exactly. Failures surface as ryException, and Raised returns its text so a
 * case can compare errno, message and the "at ..." location exactly, with "none" for a call that
 * returned. Case tables run under SCOPED_TRACE so a failing row names itself.
 */
#include "ryFile.h"

#include "ryException.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ryfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string Path(const char* name) const { return mDir + "/" + name; }
    std::string Read(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Put(const char* name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    bool Exists(const char* name) const { return std::filesystem::exists(Path(name)); }

    std::string mDir;
};

// Passes the length explicitly so zero bytes inside the text are kept; GetText alone would end the
// string at the first one.
std::string Text(const ryString& text) {
    return std::string(text.GetText(), size_t(text.GetLength()));
}

// Runs call and returns the exception it raised ("none" when it returned).
std::string Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const ryException& e) {
        // Only ryException is caught; any other exception leaves Raised and fails the test.
        return e.GetText().GetText();
    }
    return "none";
}

} // namespace

// "abcdef" is written again before each case, so every mode starts from the same six bytes. Modes
// 1 and 5 truncate, 2 and 6 append, and 3, 7 and 8 overwrite from the start, keeping the tail
// "cdef".
TEST_F(ryFileTest, ModesTruncateAppendOrOverwriteInPlace) {
    struct Case {
        int mode;
        const char* expected;
    } cases[] = {
        {1, "XY"},       {2, "abcdefXY"}, {3, "XYcdef"}, {5, "XY"},
        {6, "abcdefXY"}, {7, "XYcdef"},   {8, "XYcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Put("f", "abcdef");
        ryFile file(Path("f").c_str());
        file.Open(c.mode);
        EXPECT_TRUE(file.IsOpen());
        // Modes below 4 are the stream family and take Write; 4 and above are the block family and
        // take WriteBlock. Using the other family's call raises, as the state test shows.
        if (c.mode < 4)
            file.Write("XY");
        else
            file.WriteBlock("XY", 2);
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Read("f"), c.expected);
    }
}

// Stream mode 0 reports the failed fopen and block mode 4 the failed open, each with the path;
// neither failure leaves the object open.
TEST_F(ryFileTest, OpenFailureNamesTheCallAndPath) {
    ryFile file(Path("missing/f").c_str());
    EXPECT_EQ(Raised([&] { file.Open(0); }),
              "2 (No such file or directory) at ryFile:Open fopen(" + Path("missing/f") + ")");
    EXPECT_EQ(Raised([&] { file.Open(4); }),
              "2 (No such file or directory) at ryFile:Open open(" + Path("missing/f") + ")");
    EXPECT_FALSE(file.IsOpen());
}

// The CR of a CRLF is dropped, an empty line comes back empty, a 1000-byte line comes back whole,
// and the last line is returned without a line end; after that ReadLine returns false.
TEST_F(ryFileTest, ReadLineTakesLinesOfAnyLengthWithoutLineEnds) {
    std::string longLine(1000, 'x');
    Put("f", "a\r\n\n" + longLine + "\nlast");
    ryFile file(Path("f").c_str());
    file.Open(0);
    ryString line;
    for (const std::string& expected :
         {std::string("a"), std::string(), longLine, std::string("last")}) {
        ASSERT_TRUE(file.ReadLine(line));
        EXPECT_EQ(Text(line), expected);
    }
    EXPECT_FALSE(file.ReadLine(line));
}

TEST_F(ryFileTest, ReadLineKeepsZeroBytesInsideTheirLine) {
    using namespace std::string_literals;
    // Zero bytes at the start, in the middle, at a read step's boundary (255 bytes) and as the
    // last byte before the line end.
    std::string acrossStep = std::string(254, 'x') + "\0\0y"s;
    const std::string lines[] = {"\0"s, "a\0b"s, acrossStep, "end\0"s, "last\0"s};
    // The lines end in LF, CRLF, LF, LF and nothing, so the CR is stripped beside the zero bytes
    // and the final unterminated line is still returned.
    Put("f", lines[0] + "\n" + lines[1] + "\r\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4]);
    ryFile file(Path("f").c_str());
    file.Open(0);
    ryString line;
    for (const std::string& expected : lines) {
        ASSERT_TRUE(file.ReadLine(line));
        EXPECT_EQ(Text(line), expected);
    }
    EXPECT_FALSE(file.ReadLine(line));
}

// Each call made in the wrong state raises errno -1 with its own message. Some calls report the
// method they delegate to: Printf reports Write, ReadLine reports Read( char *iBuffer, int iCount
// ), and AppendContent reports WriteContent. Whole-file operations require the file to be closed.
TEST_F(ryFileTest, CallsInTheWrongStateRaiseTheirOwnTexts) {
    const char kMustBeOpen[] = "-1 (ryFile must be Open()-ed) at ";
    const char kMustNotBeOpen[] = "-1 (ryFile must not be Open()-ed) at ";
    // The buffer and string are captured by reference by the lambdas below, so they must outlive
    // the case table.
    char buffer[8];
    ryString text;
    struct Case {
        int mode; // -1 = closed
        std::function<void(ryFile&)> call;
        std::string expected;
    } cases[] = {
        {-1, [](ryFile& f) { f.Write("x"); }, kMustBeOpen + std::string("ryFile::Write()")},
        {-1, [](ryFile& f) { f.Printf("%d", 1); }, kMustBeOpen + std::string("ryFile::Write()")},
        {4, [&](ryFile& f) { f.Read(buffer, 8); },
         kMustBeOpen + std::string("ryFile::Read( char *iBuffer, int iCount )")},
        {4, [&](ryFile& f) { f.ReadLine(text); },
         kMustBeOpen + std::string("ryFile::Read( char *iBuffer, int iCount )")},
        {4, [](ryFile& f) { f.Tell(); }, kMustBeOpen + std::string("ryFile::Tell()")},
        {-1, [](ryFile& f) { f.Seek(0, 0); }, kMustBeOpen + std::string("ryFile::Seek()")},
        {0, [&](ryFile& f) { f.ReadBlock(buffer, 8); },
         kMustBeOpen + std::string("ryFile::ReadBlock( char *iBuffer, int iCount )")},
        {0, [](ryFile& f) { f.WriteBlock("x", 1); },
         kMustBeOpen + std::string("ryFile::WriteBlock( char *iBuffer, int iCount )")},
        {0, [](ryFile& f) { f.Lock(); },
         "-1 (ryFile must be Open()-ed in Block mode) at ryFile::Lock()"},
        {-1, [](ryFile& f) { f.UnLock(); },
         "-1 (ryFile must be Open()-ed in Block mode) at ryFile::UnLock()"},
        {4, [](ryFile& f) { f.Flush(); }, "-1 (cannot Flush() a block file) at ryFile::Flush()"},
        {0, [&](ryFile& f) { f.Read(text); },
         kMustNotBeOpen + std::string("ryFile::Read(ryString &iContent)")},
        {4, [](ryFile& f) { f.WriteContent("x", 1); },
         kMustNotBeOpen + std::string("ryFile::WriteContent( char *iBuffer, int iCount )")},
        {4, [](ryFile& f) { f.AppendContent("x", 1); },
         kMustNotBeOpen + std::string("ryFile::WriteContent( char *iBuffer, int iCount )")},
        {4, [](ryFile& f) { f.Delete(true); }, kMustNotBeOpen + std::string("ryFile::Delete()")},
        {4, [](ryFile& f) { f.Shred(); }, kMustNotBeOpen + std::string("ryFile::Shred()")},
        {4, [](ryFile& f) { f.CopyTo("x"); }, kMustNotBeOpen + std::string("ryFile::CopyTo()")},
        {4, [](ryFile& f) { f.MoveTo("x"); }, kMustNotBeOpen + std::string("ryFile::MoveTo()")},
        {4, [](ryFile& f) { f.AppendFile("x"); },
         "-1 (ryFile must not be Open()) at ryFile::AppendFile()"},
    };
    Put("f", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ryFile file(Path("f").c_str());
        if (c.mode >= 0)
            file.Open(c.mode);
        EXPECT_EQ(Raised([&] { c.call(file); }), c.expected);
    }
    // None of the refused calls wrote to, moved or deleted the file.
    EXPECT_EQ(Read("f"), "content");
}

// Origin 0 counts from the start, 1 from the end and 2 from the current position, and any other
// origin is taken as the start: 3 from the start gives 3, -2 from the end of 10 bytes gives 8, -5
// from 8 gives 3, and 4 with origin 7 gives 4.
TEST_F(ryFileTest, SeekCountsFromStartEndOrCurrentPosition) {
    Put("f", "0123456789");
    ryFile file(Path("f").c_str());
    file.Open(4);
    struct Case {
        int64_t offset;
        int origin;
        int64_t position;
    } cases[] = {{3, 0, 3}, {-2, 1, 8}, {-5, 2, 3}, {4, 7, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.position) << c.origin;
    char byte = 0;
    EXPECT_EQ(file.ReadBlock(&byte, 1), 1);
    EXPECT_EQ(byte, '4');

    // Opening again in stream mode starts at 0. There Seek returns 0 on success rather than the
    // new position, while Tell reports 10 - 3 = 7. Seeking before the start raises with the Seek
    // location.
    file.Open(0);
    EXPECT_EQ(file.Seek(-3, 1), 0);
    EXPECT_EQ(file.Tell(), 7);
    EXPECT_NE(Raised([&] { file.Seek(-100, 0); }).find("at ryFile::Seek()"), std::string::npos);
}

// The content holds a zero byte, CR LF and 0xff, so any text translation or stop at a zero byte
// would show. WriteContent and AppendContent both work on a closed object.
TEST_F(ryFileTest, WholeFileOperationsKeepEveryByte) {
    const std::string binary("a\0b\r\n\xff", 6);
    ryFile file(Path("f").c_str());
    file.WriteContent(binary.data(), int32_t(binary.size()));
    file.AppendContent(ryString("+tail"));
    ryString content;
    file.Read(content);
    EXPECT_EQ(Text(content), binary + "+tail");

    file.CopyTo(Path("copy").c_str());
    EXPECT_EQ(Read("copy"), binary + "+tail");
    // AppendFile appends the named file to this object's file, so "copy" ends up holding two
    // copies of the content.
    ryFile(Path("copy").c_str()).AppendFile(Path("f").c_str());
    EXPECT_EQ(Read("copy"), binary + "+tail" + binary + "+tail");

    std::string big(5000, 'z');
    Put("big", big);
    ryFile(Path("big").c_str()).CopyTo(Path("bigcopy").c_str());
    EXPECT_EQ(Read("bigcopy"), big);
    // Shred leaves no file at the path.
    ryFile(Path("bigcopy").c_str()).Shred();
    EXPECT_FALSE(Exists("bigcopy"));
}

// The bool argument chooses between returning quietly, with 0 for size and time, and raising. The
// GetTimestamp message names no path. A failed Read also leaves the target string empty, so no
// stale content remains.
TEST_F(ryFileTest, MissingFilesGiveZeroOrTheirWhereTexts) {
    ryFile file(Path("missing").c_str());
    const std::string kNoFile = "2 (No such file or directory) at ";
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(file.IsAccessible());
    EXPECT_EQ(file.GetSize(false), 0);
    EXPECT_EQ(file.GetTimestamp(false), 0);
    EXPECT_EQ(Raised([&] { file.Delete(false); }), "none");
    EXPECT_EQ(Raised([&] { file.Delete(true); }),
              kNoFile + "ryFile::Delete(" + Path("missing") + ")");
    EXPECT_EQ(Raised([&] { file.GetSize(true); }),
              kNoFile + "ryFile::GetSize(" + Path("missing") + ")");
    EXPECT_EQ(Raised([&] { file.GetTimestamp(true); }), kNoFile + "ryFile::GetTimestamp()");
    ryString content("stale");
    EXPECT_EQ(Raised([&] { file.Read(content); }),
              kNoFile + "ryFile::Read ReadTextFile(" + Path("missing") + ")");
    EXPECT_TRUE(content.IsEmpty());
}

TEST_F(ryFileTest, ExistingFileReportsSizeTimeAndAccess) {
    Put("f", "12345");
    ryFile file(Path("f").c_str());
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.IsAccessible());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(true), 5);
    struct stat info;
    ASSERT_EQ(stat(Path("f").c_str(), &info), 0);
    EXPECT_EQ(file.GetTimestamp(true), info.st_mtime);

    // Mode 8 is in the block family, which Lock and UnLock require.
    file.Open(8);
    EXPECT_NO_THROW(file.Lock());
    EXPECT_NO_THROW(file.UnLock());
}

// The target's backslash appears as a slash in the message. A failed move keeps the old name, and
// a successful one makes the new path the object's name.
TEST_F(ryFileTest, MoveToAMissingDirectoryKeepsTheOldPath) {
    Put("f", "x");
    ryFile file(Path("f").c_str());
    EXPECT_EQ(Raised([&] { file.MoveTo(Path("no\\g").c_str()); }),
              "2 (No such file or directory) at ryFile::MoveTo(" + Path("f") + " -> " +
                  Path("no/g"));
    EXPECT_EQ(std::string(file.GetName().GetText()), Path("f"));

    file.MoveTo(Path("g").c_str());
    EXPECT_EQ(std::string(file.GetName().GetText()), Path("g"));
    EXPECT_EQ(Read("g"), "x");
    EXPECT_FALSE(Exists("f"));
}

// Backslashes always become slashes. With expand set, a leading "?/" is dropped and $VARIABLE
// references are replaced; an unset variable stays as written. Without expand the text is kept
// apart from the slashes.
TEST_F(ryFileTest, SetNameTurnsBackslashesAndExpandsOnRequest) {
    setenv("RYFILE_TEST_DIR", "/base", 1);
    // If HOME is unset the expected value becomes "/x".
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    struct Case {
        const char* path;
        bool expand;
        std::string expected;
    } cases[] = {
        {"a\\b\\c", false, "a/b/c"},
        {"?/$RYFILE_TEST_DIR/x", false, "?/$RYFILE_TEST_DIR/x"},
        {"?/$HOME/x", true, home + "/x"},
        {"?\\$RYFILE_TEST_DIR\\x", true, "/base/x"},
        {"$RYFILE_TEST_UNSET/x", true, "$RYFILE_TEST_UNSET/x"},
    };
    for (const Case& c : cases) {
        ryFile file;
        file.SetName(c.path, c.expand);
        EXPECT_EQ(std::string(file.GetName().GetText()), c.expected) << c.path;
    }
    unsetenv("RYFILE_TEST_DIR");
}

// Both '/' and '\\' split a path. The directory stops before the last separator and the name
// follows it, so "dir/" gives an empty name. A drive-letter path is not absolute here, while a
// quote before '/' still counts as absolute and stays in the name and directory as ordinary text.
TEST_F(ryFileTest, PathHelpersSplitAtEitherSeparator) {
    struct Case {
        const char* path;
        const char* name;
        const char* directory;
        bool absolute;
        bool separator;
    } cases[] = {
        {"/usr/lib/x.so", "x.so", "/usr/lib", true, true},
        {"c:\\dir\\file", "file", "c:\\dir", false, true},
        {"a/b\\c", "c", "a/b", false, true},
        {"/top", "top", "", true, true},
        {"plain", "plain", "", false, false},
        {"\"/quoted\"", "quoted\"", "\"", true, true},
        {"\\\\share", "share", "\\", true, true},
        {"dir/", "", "dir", false, true},
        {"", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(ryFile::GetFileName(c.path).GetText(), c.name);
        EXPECT_STREQ(ryFile::GetDirectory(c.path).GetText(), c.directory);
        EXPECT_EQ(ryFile::IsAbsolutePath(c.path), c.absolute);
        EXPECT_EQ(ryFile::HasPathSeparator(c.path), c.separator);
    }
}

// The mode argument applies to a file that ReplaceContent creates; an existing file keeps its
// 0640. Writing through the link changes the target and leaves the link a symlink, and the count
// of three entries shows no other file is left behind.
TEST_F(ryFileTest, ReplaceContentSetsModesAndWritesThroughLinks) {
    ryFile created(Path("new").c_str());
    created.ReplaceContent("one", 3, 0600);
    EXPECT_EQ(Read("new"), "one");

    Put("old", "before");
    chmod(Path("old").c_str(), 0640);
    ASSERT_EQ(symlink(Path("old").c_str(), Path("link").c_str()), 0);
    ryFile(Path("link").c_str()).ReplaceContent("after", 5, 0600);
    EXPECT_EQ(Read("old"), "after");
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));

    struct stat info;
    ASSERT_EQ(stat(Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(Path("old").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir),
                            std::filesystem::directory_iterator()),
              3);
}
