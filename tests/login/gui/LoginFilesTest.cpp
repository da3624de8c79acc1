/*
 * Checks where the login program keeps its files. UserFolder takes an XDG folder only when it is
 * absolute, and otherwise falls back to a folder under the home. RuntimeFolder uses
 * XDG_RUNTIME_DIR and otherwise falls back to the state folder. OpenLog makes the state folder
 * private, including one left open before, and writes to one of seven files numbered 0 to 6. When
 * the folder cannot be made, OpenLog returns null and nothing fails.
 */
#include "LoginFiles.h"

#include "SessionTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// An empty XDG value counts as unset. An empty home gives a relative "./" folder.
TEST(LoginFiles, OnlyAnAbsoluteXdgFolderCountsElseTheOneUnderTheHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/home/anna/.data", "/home/anna", "/home/anna/.data/Morvana/"},
        {nullptr, "/home/anna", "/home/anna/.local/share/Morvana/"},
        {"", "/home/anna", "/home/anna/.local/share/Morvana/"},
        {"data", "/home/anna", "/home/anna/.local/share/Morvana/"}, // relative: ignored
        {nullptr, "", "./.local/share/Morvana/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.folder, LoginFiles::UserFolder(c.xdg, c.home, ".local/share").GetText())
            << (c.xdg ? c.xdg : "(unset)");
}

// Sets an environment variable for a scope and restores it afterwards.
class ScopedEnv {
public:
    // Remembers whether the variable was set at all, not just its text, since unset and empty
    // differ in the cases above.
    ScopedEnv(const char* name, const char* value) : mName(name) {
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        if (old)
            mOld = old;
        // A null value unsets the variable for the scope.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName, mOld;
    bool mHad = false;
};

TEST(LoginFiles, TheLogFileIsMadeInAPrivateStateFolderAndTheRuntimeFolderFallsBackToIt) {
    TempDir dir;
    std::string state = dir.File("nested/state");
    ScopedEnv stateHome("XDG_STATE_HOME", state.c_str());
    {
        // With no runtime folder set, the path is the state folder plus "Morvana/".
        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(state + "/Morvana/", LoginFiles::RuntimeFolder().GetText());
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_STREQ("/run/user/1000/Morvana/", LoginFiles::RuntimeFolder().GetText());
    }

    // A folder made by the program, and one that an earlier start left open to others.
    for (bool existing : {false, true}) {
        // In the second round the folder exists with mode 0755, and OpenLog must set it back to
        // 0700.
        if (existing)
            chmod((state + "/Morvana").c_str(), 0755);
        std::unique_ptr<ryFileLog> log = LoginFiles::OpenLog();
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->GetMaxFilesize(), LoginFiles::kMaxLogSize);
        log->WriteText("a line in the file");
        struct stat info {};
        ASSERT_EQ(0, stat((state + "/Morvana").c_str(), &info));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "the log is for the user alone";
    }
    std::string written;
    // The day's number is not known in advance, so all seven files are read together.
    for (int day = 0; day < 7; ++day) // whatever the day, at midnight too
        written += ReadWholeFile(state + "/Morvana/MorvanaLogin_" + std::to_string(day) + ".txt");
    EXPECT_NE(written.find("a line in the file"), std::string::npos) << written;

    // A folder that cannot be made: no log file, and no failure.
    WriteWholeFile(dir.File("plain"), "not a folder");
    // A plain file stands where the folder should go, so making the folder fails. Scoped variables
    // are restored in reverse order, this one first.
    ScopedEnv blocked("XDG_STATE_HOME", dir.File("plain").c_str());
    EXPECT_EQ(LoginFiles::OpenLog(), nullptr);
}

} // namespace
