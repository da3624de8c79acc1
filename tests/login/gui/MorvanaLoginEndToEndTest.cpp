#include "MainRegisterProcess.h"
#include "SessionTestSupport.h"
#include "ryEventLoop.h"
#include "ryProcess.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/utils.h>

namespace {

const char* const kStubProgram = "#!/bin/sh\nenv > \"$MORVANA_STUB_OUT\"\nsleep 1\n";

// Runs a command through the shell to its end (at most a minute): exit status and output.
int RunCommand(const std::string& command, std::string& output) {
    TempDir dir;
    ryProcess process;
    process.SetCommandLine((command + " >" + dir.File("out") + " 2>&1").c_str(), false);
    process.Create(false, true);
    if (!process.Wait(60000)) {
        process.Kill();
        return -1;
    }
    output += ReadWholeFile(dir.File("out"));
    return process.GetExitCode();
}

bool HaveCommand(const char* name) {
    std::string ignored;
    return RunCommand(std::string("command -v ") + name, ignored) == 0;
}

// Sanitizer options for the program: the toolkit's own leaks and races are not ours.
void SetSanitizerOptions(ryProcess& program) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    program.SetEnv("LSAN_OPTIONS", "suppressions=" GUI_TESTS_LSAN_SUPPRESSIONS);
    program.SetEnv(
        "TSAN_OPTIONS",
        (tsan + (tsan.empty() ? "" : ":") + "suppressions=" GUI_TESTS_TSAN_SUPPRESSIONS).c_str());
    program.SetEnv("ASAN_OPTIONS", asan.c_str());
}

// The real program under the test's X display, typed into with xdotool, against the demo
// main register on loopback.
TEST(MorvanaLoginEndToEnd, TypedLoginStartsTheProgramAndItsEndEndsTheLogin) {
    if (!HaveCommand("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    ryEventLoop::InstallSignals();
    TempDir dir;
    int discoverPort = FreeUdpPort();
    MainRegisterProcess shop;
    shop.SetDiscovery(discoverPort, "inst-e2e");
    ASSERT_TRUE(shop.Start(60));
    shop.PutFile("Morvana", kStubProgram);

    mkdir(dir.File("program").c_str(), 0700);
    mkdir(dir.File("config").c_str(), 0700);
    std::string program = dir.File("program") + "/MorvanaLogin";
    std::string copy;
    ASSERT_EQ(RunCommand("cp '" MORVANA_LOGIN_EXECUTABLE "' '" + program + "'", copy), 0) << copy;
    WriteWholeFile(dir.File("config") + "/Morvana.ini",
                   "[Logon]\nMitarbNr =\nVpn = 0\nDiscoverAddress = 127.255.255.255\n"
                   "DiscoverPort = " +
                       std::to_string(discoverPort) +
                       "\nDiscoverAnswerPort = " + std::to_string(FreeUdpPort()) + "\n",
                   0600);

    ryProcess login;
    // Level 1 traces the panels; the test waits for the login panel in that output.
    std::string trace = dir.File("trace.log");
    login.SetCommandLine(("exec '" + program + "' -d 1 2>'" + trace + "'").c_str(), false);
    login.SetEnv("XDG_CONFIG_HOME", dir.File("config").c_str());
    login.SetEnv("XDG_STATE_HOME", dir.File("state").c_str());
    login.SetEnv("XDG_RUNTIME_DIR", dir.File("run").c_str());
    login.SetEnv("MORVANA_STUB_OUT", dir.File("stub.env").c_str());
    SetSanitizerOptions(login);
    login.Create(false, true);

    std::string window;
    ASSERT_EQ(
        RunCommand("timeout 60 xdotool search --sync --onlyvisible --name 'Morvana - Anmeldung'",
                   window),
        0);
    window = window.substr(0, window.find('\n'));
    for (int i = 0;
         i < 1200 && ReadWholeFile(trace).find("LoginDlg::ShowLocalLogin") == std::string::npos;
         ++i)
        wxMilliSleep(50);
    ASSERT_NE(ReadWholeFile(trace).find("LoginDlg::ShowLocalLogin"), std::string::npos)
        << ReadWholeFile(trace);
    wxMilliSleep(200);

    // "Anmelden" has the focus: back to the employee number, then type number and PIN.
    std::string typed;
    ASSERT_EQ(
        RunCommand("xdotool windowfocus --sync " + window +
                       " key --delay 50 shift+Tab shift+Tab "
                       "shift+Tab shift+Tab type --delay 50 1001 && xdotool key --delay 50 Tab && "
                       "xdotool type --delay 50 1234 && xdotool key Return",
                   typed),
        0)
        << typed;

    std::string environment;
    for (int i = 0; i < 600 && environment.find("MV_PIN") == std::string::npos; ++i) {
        wxMilliSleep(50);
        environment = ReadWholeFile(dir.File("stub.env"));
    }
    EXPECT_NE(environment.find("MV_MITARBNR=1001\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("MV_MASTER_SERVER=127.0.0.1\n"), std::string::npos);
    EXPECT_NE(environment.find("MV_MASTER_PORT=" + std::to_string(shop.TcpPort())),
              std::string::npos);
    EXPECT_NE(environment.find("MV_PIN=#"), std::string::npos) << "the PIN travels scrambled";
    size_t pin = environment.find("MV_PIN=");
    std::string scrambledPin = environment.substr(pin + 7, environment.find('\n', pin) - pin - 7);

    // The stub ends after a second; without the keep-connection switch the program ends too.
    EXPECT_TRUE(login.Wait(30000));
    EXPECT_EQ(login.GetExitCode(), 0);
    if (login.IsRunning())
        login.Kill();

    // "-d" also writes the log to a file, with the PIN masked as on standard error.
    std::string logged = ReadWholeFile(trace);
    std::string file;
    DIR* folder = opendir(dir.File("state/Morvana").c_str());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            file += ReadWholeFile(dir.File("state/Morvana") + "/" + entry->d_name);
    closedir(folder);
    EXPECT_NE(file.find("LoginDlg::ShowLocalLogin"), std::string::npos) << file;
    EXPECT_NE(file.find("pin\t***"), std::string::npos) << file;
    for (const std::string& secret : {scrambledPin, std::string("\t1234")}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

} // namespace

namespace {

// The real program twice over the same settings: the second start brings the first one's
// window to the front and ends; there is still one window.
TEST(MorvanaLoginEndToEnd, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    if (!HaveCommand("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    ryEventLoop::InstallSignals();
    TempDir dir;
    mkdir(dir.File("config").c_str(), 0700);
    // No search at start: nothing goes onto the network.
    WriteWholeFile(dir.File("config") + "/Morvana.ini",
                   "[Logon]\nAuto = 0\nDiscoverAddress = 127.255.255.255\n", 0600);
    std::string environment = "XDG_CONFIG_HOME='" + dir.File("config") + "' XDG_STATE_HOME='" +
                              dir.File("state") + "' XDG_RUNTIME_DIR='" + dir.File("run") + "' ";

    ryProcess first;
    std::string trace = dir.File("trace.log");
    first.SetCommandLine(
        ("exec env " + environment + "'" MORVANA_LOGIN_EXECUTABLE "' -d 1 2>'" + trace + "'")
            .c_str(),
        false);
    SetSanitizerOptions(first);
    first.Create(false, true);
    std::string windows;
    ASSERT_EQ(RunCommand("timeout 60 xdotool search --sync --onlyvisible --name "
                         "'Morvana - Anmeldung'",
                         windows),
              0)
        << ReadWholeFile(trace);

    std::string second;
    EXPECT_EQ(
        RunCommand("env " + environment + "timeout 30 '" MORVANA_LOGIN_EXECUTABLE "'", second), 0)
        << second;
    const char* raised = "a later start brings the window to the front";
    for (int i = 0; i < 200 && ReadWholeFile(trace).find(raised) == std::string::npos; ++i)
        wxMilliSleep(50);
    EXPECT_NE(ReadWholeFile(trace).find(raised), std::string::npos) << ReadWholeFile(trace);
    windows.clear();
    RunCommand("xdotool search --onlyvisible --name 'Morvana - Anmeldung'", windows);
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
    EXPECT_TRUE(first.IsRunning());
    first.Kill();
}

} // namespace
