/*
 * Checks LoginApp's static start-up helpers without opening its window. Command-line cases pair
 * arguments and a debug variable with the expected mask and remote flag. Path cases check the
 * program folder and whether it counts as installed, and a temporary folder follows a self-update
 * through three calls. The last test runs the built executable in a shell with no display
 * variables and an empty home, and checks that help and version print their text and write
 * nothing.
 */
#include "LoginApp.h"

#include "SessionTestSupport.h"
#include "SshServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/arrstr.h>

namespace {

TEST(LoginAppTest, CommandLineAndDebugVariable) {
    struct Case {
        std::vector<const char*> arguments;
        const char* environment;
        bool hasMask;
        uint32_t mask;
        bool remote;
    };
    // The mask comes from one source per case: "-d" with a number wins, "-d" alone falls back to
    // the variable, and with no "-d" in first place the variable alone sets it, as the 5 and 12
    // cases show.
    const Case cases[] = {
        {{"-d", "3"}, "7", true, 3, false}, // "-d" wins over the variable
        {{"-d"}, "7", true, 7, false},      // "-d" alone: the variable
        {{"-d"}, nullptr, false, 0, false},
        {{"-vpn", "-d", "3"}, "5", true, 5, true}, // "-d" only in first place
        {{"-vpn", "-d", "3"}, nullptr, false, 0, true},
        {{"-D", "3"}, nullptr, false, 0, false},  // "-d" is matched exactly
        {{"x", "-VPN"}, nullptr, false, 0, true}, // "-vpn" in any case and place
        {{"-d", "abc"}, "9", true, 0, false},     // not a number: mask 0
        {{}, "12", true, 12, false},
    };
    for (const Case& c : cases) {
        wxArrayString arguments;
        // The first entry stands for the executable path, as in argv; the options are read from
        // the entries after it.
        arguments.Add("/opt/morvana/MorvanaLogin");
        std::string trace;
        for (const char* argument : c.arguments) {
            arguments.Add(argument);
            trace += std::string(argument) + " ";
        }
        SCOPED_TRACE(trace + "env " + (c.environment ? c.environment : "unset"));
        LoginApp::StartOptions options = LoginApp::ReadCommandLine(arguments, c.environment);
        EXPECT_EQ(options.hasLevelMask, c.hasMask);
        EXPECT_EQ(options.levelMask, c.mask);
        EXPECT_EQ(options.remoteMode, c.remote);
    }
}

TEST(LoginAppTest, ProgramDirectoryIsTheExecutablesFolder) {
    // The result keeps the trailing slash, so a program in the root folder yields "/".
    EXPECT_EQ(LoginApp::ProgramDirectory("/opt/morvana/MorvanaLogin"), "/opt/morvana/");
    EXPECT_EQ(LoginApp::ProgramDirectory("/MorvanaLogin"), "/");
}

// Under /usr the package manager owns the folder, even for root, who may write there.
TEST(LoginAppTest, ProgramsUnderUsrOrInFoldersTheUserMayNotWriteAreInstalled) {
    TempDir writable;
    const struct {
        std::string folder;
        bool installed;
    } cases[] = {{"/usr/bin/", true},
                 {"/usr/local/bin/", true},
                 {"/nonexistent/morvana/", true},
                 {writable.Path() + "/", false}};
    // Only the writable temporary folder counts as not installed; a folder that does not exist
    // counts as installed.
    for (const auto& c : cases)
        EXPECT_EQ(LoginApp::IsInstalled(c.folder.c_str()), c.installed) << c.folder;
}

TEST(LoginAppTest, UpdateTakesThePlaceOfTheProgramAndTheOldOneGoesNextStart) {
    TempDir dir;
    std::string folder = dir.Path() + "/";
    WriteWholeFile(dir.File("MorvanaLogin"), "old", 0755);
    WriteWholeFile(dir.File("MorvanaLoginUpd"), "new", 0755);

    // Called with the update's name, the running program becomes MorvanaLogin.del, the update
    // takes its name, and MorvanaLoginUpd is gone.
    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLoginUpd");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin.del")), "old");
    struct stat info {};
    EXPECT_NE(stat(dir.File("MorvanaLoginUpd").c_str(), &info), 0);

    // Called under its own name, it removes the .del file left by the previous call and keeps the
    // new program.
    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLogin");
    EXPECT_NE(stat(dir.File("MorvanaLogin.del").c_str(), &info), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");

    // Nothing to do, nothing to fail.
    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLogin");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");
}

} // namespace

namespace {

// "--help" and "--version" answer without a display, without the network and without
// touching the configuration; a launcher's other arguments still open the window.
TEST(LoginAppTest, HelpAndVersionNeedNoDisplayAndLeaveTheConfigurationAlone) {
    TempDir home;
    struct Case {
        const char* arguments;
        const char* printed;
    } cases[] = {
        {"--version", "2.62.8\n"},
        {"-vpn --version", "2.62.8\n"},
        {"--help", "usage: MorvanaLogin [-d <mask>] [-vpn]\n"},
        {"-h", "usage: MorvanaLogin [-d <mask>] [-vpn]\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        // DISPLAY and WAYLAND_DISPLAY are removed, and HOME and XDG_CONFIG_HOME point to the empty
        // folder, so any file the program wrote would show up there.
        int status = tcptest::RunShell("env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" +
                                           home.Path() + "' HOME='" + home.Path() + "' '" +
                                           MORVANA_LOGIN_EXECUTABLE + "' " + c.arguments,
                                       output);
        EXPECT_EQ(0, status) << c.arguments << ": " << output;
        // rfind with position 0 checks that the output starts with the expected text; more output
        // may follow.
        EXPECT_EQ(0u, output.rfind(c.printed, 0)) << c.arguments << ": " << output;
    }
    std::string listing;
    // ls -A lists hidden entries too, so an empty listing means nothing was created, dot-folders
    // included.
    tcptest::RunShell("ls -A '" + home.Path() + "'", listing);
    EXPECT_EQ("", listing) << "nothing written";
}

} // namespace
