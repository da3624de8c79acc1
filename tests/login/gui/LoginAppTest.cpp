#include "LoginApp.h"

#include "SessionTestSupport.h"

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
    EXPECT_EQ(LoginApp::ProgramDirectory("/opt/morvana/MorvanaLogin"), "/opt/morvana/");
    EXPECT_EQ(LoginApp::ProgramDirectory("/MorvanaLogin"), "/");
}

TEST(LoginAppTest, UpdateTakesThePlaceOfTheProgramAndTheOldOneGoesNextStart) {
    TempDir dir;
    std::string folder = dir.Path() + "/";
    WriteWholeFile(dir.File("MorvanaLogin"), "old", 0755);
    WriteWholeFile(dir.File("MorvanaLoginUpd"), "new", 0755);

    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLoginUpd");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin.del")), "old");
    struct stat info {};
    EXPECT_NE(stat(dir.File("MorvanaLoginUpd").c_str(), &info), 0);

    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLogin");
    EXPECT_NE(stat(dir.File("MorvanaLogin.del").c_str(), &info), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");

    // Nothing to do, nothing to fail.
    LoginApp::CompleteSelfUpdate(folder.c_str(), "MorvanaLogin");
    EXPECT_EQ(ReadWholeFile(dir.File("MorvanaLogin")), "new");
}

} // namespace
