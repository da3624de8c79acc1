/*
 * Tests ryDirectory against a tree built in a fresh temporary directory for each test and removed
 * afterwards. The tests cover listing with patterns, kind and special-entry filters, and the size
 * and time of entries. They also cover exception texts that name the path, recursive size, copy,
 * move, empty and remove, and that only the given path expands variables. ChangeTo is tested too.
 * Names renders a sorted list as "a;b;" for compact comparison.
 */
#include "ryDirectory.h"

#include "ryException.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory tree:
//   a.ini (3 bytes), b.txt (5 bytes), pipe (a FIFO), sub.ini/c.ini (7 bytes), other/d/e (11 bytes)
class ryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rydir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        std::filesystem::create_directories(Path("tree/sub.ini"));
        std::filesystem::create_directories(Path("tree/other/d"));
        Put("tree/a.ini", "aaa");
        Put("tree/b.txt", "bbbbb");
        Put("tree/sub.ini/c.ini", "ccccccc");
        Put("tree/other/d/e", "eeeeeeeeeee");
        // The FIFO is the special entry that skipSpecial drops and that Copy leaves out.
        ASSERT_EQ(mkfifo(Path("tree/pipe").c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string Path(const char* name) const { return mDir + "/" + name; }
    void Put(const char* name, const char* text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    bool Exists(const char* name) const {
        // symlink_status does not follow links, so a dangling link still counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name)));
    }

    std::string mDir;
};

std::string Names(const rySortList<ryDirFile>& list) {
    std::string names;
    for (const ryDirFile* entry : list)
        names += std::string(entry->GetName().GetText()) + ";";
    return names;
}

} // namespace

TEST_F(ryDirectoryTest, ListingFiltersByPatternKindAndSpecialEntries) {
    struct Case {
        const char* pattern;
        bool filesWanted;
        bool skipSpecial;
        const char* files;
        const char* directories;
    } cases[] = {
        {nullptr, true, true, "a.ini;b.txt;", "other;sub.ini;"},
        {"", true, false, "a.ini;b.txt;pipe;", "other;sub.ini;"},
        {"*.ini", true, true, "a.ini;", "sub.ini;"},
        {nullptr, false, true, "", "other;sub.ini;"},
        {"*.none", true, true, "", ""},
    };
    // A null and an empty pattern both match everything. The pattern filters directories too, so
    // "*.ini" keeps sub.ini. Only skipSpecial false shows the pipe, and filesWanted false empties
    // the file list while directories are still listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "null");
        ryDirectory listing;
        listing.Create(Path("tree").c_str(), c.pattern, c.filesWanted, c.skipSpecial);
        EXPECT_EQ(Names(listing.GetFiles()), c.files);
        EXPECT_EQ(Names(listing.GetDirectories()), c.directories);
        EXPECT_EQ(std::string(listing.GetPath().GetText()), Path("tree"));
    }
}

TEST_F(ryDirectoryTest, EntriesCarrySizeAndTime) {
    struct stat info;
    ASSERT_EQ(stat(Path("tree/b.txt").c_str(), &info), 0);
    ryDirectory listing;
    listing.Create(Path("tree").c_str(), "b.*");
    ASSERT_EQ(listing.GetFiles().GetCount(), 1);
    EXPECT_EQ(listing.GetFiles().GetFirstMember()->GetSize(), 5);
    // The time is the file's modification time in seconds.
    EXPECT_EQ(listing.GetFiles().GetFirstMember()->GetTime(), info.st_mtime);
}

TEST_F(ryDirectoryTest, FailuresNameTheirPaths) {
    // Every text reads errno, its description in parentheses, "at", then the place and the path.
    const std::string kNoFile = "2 (No such file or directory) at ";
    auto raised = [](auto call) {
        try {
            call();
        } catch (const ryException& e) {
            return std::string(e.GetText().GetText());
        }
        return std::string("none");
    };
    ryDirectory listing;
    EXPECT_EQ(raised([&] { listing.Create(Path("none").c_str()); }),
              kNoFile + "ryDirectory::Create() opendir (" + Path("none") + ")");
    EXPECT_EQ(raised([&] { ryDirectory::Make(Path("tree").c_str()); }),
              "17 (File exists) at ryDirectory::Make(" + Path("tree") + ")");
    EXPECT_EQ(raised([&] { ryDirectory::Move(Path("none").c_str(), Path("x").c_str()); }),
              kNoFile + "ryDirectory::Move(" + Path("none") + " to " + Path("x") + ")");
}

TEST_F(ryDirectoryTest, TreeOperationsCopySizeMoveAndRemove) {
    // GetSize sums the regular files of the whole tree, 3 + 5 + 7 + 11 = 26; a missing path counts
    // 0.
    EXPECT_EQ(ryDirectory::GetSize(Path("tree").c_str()), 3 + 5 + 7 + 11);
    EXPECT_EQ(ryDirectory::GetSize(Path("none").c_str()), 0);

    ryStringList exclusions;
    exclusions.Append(ryString("d"));
    // The exclusion matches the name "d" at any depth, so other is copied empty; the pipe is not
    // copied either.
    ryDirectory::Copy(Path("tree").c_str(), Path("copy").c_str(), false, &exclusions);
    EXPECT_EQ(ryDirectory::GetSize(Path("copy").c_str()), 3 + 5 + 7);
    EXPECT_TRUE(Exists("copy/other"));
    EXPECT_FALSE(Exists("copy/other/d"));
    EXPECT_FALSE(Exists("copy/pipe"));

    Put("copy/stale", "x");
    // With true, files in the target that the source lacks are removed, so stale is gone.
    ryDirectory::Copy(Path("tree").c_str(), Path("copy").c_str(), true, nullptr);
    EXPECT_FALSE(Exists("copy/stale"));
    EXPECT_EQ(ryDirectory::GetSize(Path("copy").c_str()), 3 + 5 + 7 + 11);

    ryDirectory::Move(Path("copy").c_str(), Path("moved").c_str());
    EXPECT_FALSE(ryDirectory::Exists(Path("copy").c_str()));
    // MakeEmpty keeps an existing directory and empties it, or creates one that is missing, as
    // with made below.
    ryDirectory::MakeEmpty(Path("moved").c_str());
    EXPECT_TRUE(ryDirectory::Exists(Path("moved").c_str()));
    EXPECT_EQ(ryDirectory::GetSize(Path("moved").c_str()), 0);

    ryDirectory::Remove(Path("tree").c_str());
    EXPECT_FALSE(Exists("tree"));
    ryDirectory::MakeEmpty(Path("made").c_str());
    EXPECT_TRUE(ryDirectory::Exists(Path("made").c_str()));
}

TEST_F(ryDirectoryTest, PathsExpandOnceAndNamesInsideATreeNever) {
    setenv("RYDIR_TEST", mDir.c_str(), 1);
    std::filesystem::create_directories(Path("outside"));
    Put("outside/keep", "k");
    // Names inside the tree that would lead elsewhere if they were taken as paths.
    Put("tree/$RYDIR_TEST", "1");
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("tree/dangling").c_str()), 0);

    // Only the argument is expanded, once. The file named "$RYDIR_TEST" is removed by name, and
    // the links are removed without following them. The tree goes entirely, while outside/keep,
    // reachable through link, survives.
    ryDirectory::Remove("$RYDIR_TEST/tree");
    unsetenv("RYDIR_TEST");
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("outside/keep"));
}

TEST_F(ryDirectoryTest, ChangeToReportsSuccess) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_TRUE(ryDirectory::ChangeTo(Path("tree").c_str()));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(Path("tree")));
    EXPECT_FALSE(ryDirectory::ChangeTo(Path("none").c_str()));
    // Restores the working directory so the process is not left inside a tree that TearDown
    // deletes.
    ASSERT_EQ(chdir(saved), 0);
}
