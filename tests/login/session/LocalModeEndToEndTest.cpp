/*
 * Runs LoginAdmin against MainRegisterProcess, the demo main register started on loopback ports,
 * so discovery, login, download and program start all go through real sockets and a real child
 * process. The fixture starts the admin with a temporary program directory and a GuiRecorder that
 * collects the messages meant for the window. Login posts a startadmin request with the register's
 * address, an employee number and a scrambled PIN. The served program is a shell script that
 * writes its environment to a file, which the test then reads.
 */
#include "LoginAdmin.h"
#include "MainRegisterProcess.h"
#include "SessionTestSupport.h"
#include "SessionTexts.h"
#include "ryEventLoop.h"
#include "ryTable.h"
#include "ryXmlHelper.h"

#include <gtest/gtest.h>
#include <set>

namespace {

const char* const kStubProgram = "#!/bin/sh\nenv > \"$MORVANA_STUB_OUT.env\"\n";

// LoginAdmin against the real demo main register, started on free loopback ports.
class LocalModeEndToEnd : public ::testing::Test {
protected:
    // Signal handling is installed once for the whole suite, before any fixture starts an admin
    // loop.
    static void SetUpTestSuite() { ryEventLoop::InstallSignals(); }

    void SetUp() override {
        // Set before Start so the started script inherits it and writes its file into the
        // temporary directory.
        setenv("MORVANA_STUB_OUT", dir.File("stub").c_str(), 1);
        admin.SetDialogHandler(&gui);
        admin.SetProgramDirectory((dir.Path() + "/").c_str());
        // The search waits 300 ms per attempt for answers.
        admin.SetDiscoverWait(300);
        ASSERT_TRUE(admin.Start());
    }
    void TearDown() override {
        // StopLoop only asks the loop to end; WaitForEnd waits up to 10 seconds for it.
        admin.StopLoop();
        EXPECT_TRUE(admin.WaitForEnd(10000));
    }

    void Login(const MainRegisterProcess& peer, const char* employee, const char* pinText) {
        ryMessage request(ryString("startadmin"));
        request.SetField("masterserver", "127.0.0.1");
        request.SetLongField("masterport", peer.TcpPort());
        request.SetField("mitarbnr", employee);
        ryString pin(pinText);
        // The PIN is sent scrambled, as the window sends it.
        pin.Scramble(true);
        request.SetField("pin", pin);
        admin.PostMessage(request);
    }

    TempDir dir;
    GuiRecorder gui;
    LoginAdmin admin{false};
};

TEST_F(LocalModeEndToEnd, DiscoveryFindsBothRegisters) {
    int port = FreeUdpPort();
    MainRegisterProcess north, south;
    north.SetDiscovery(port, "north");
    south.SetDiscovery(port, "south");
    ASSERT_TRUE(north.Start(60));
    ASSERT_TRUE(south.Start(60));
    // Broadcasts on loopback to the port both registers share; answers come back on a second free
    // port.
    admin.SetDiscovery("127.255.255.255", port, FreeUdpPort());
    admin.PostMessage(ryMessage(ryString("discover")));
    ASSERT_TRUE(gui.WaitFor("discover"));
    ryTable table;
    ryXmlHelper::LoadTableFromXml(table, gui.Last("discover").GetField("insts"));
    std::set<std::string> found;
    // Column 4 holds the register's name and column 1 its TCP port; the set makes the order of
    // answers irrelevant.
    for (int32_t row = 0; row < table.GetRowCount(); ++row)
        found.insert(std::string(table.GetCell(4, row).GetText()) + "@" +
                     table.GetCell(1, row).GetText());
    EXPECT_EQ((std::set<std::string>{"north@" + std::to_string(north.TcpPort()),
                                     "south@" + std::to_string(south.TcpPort())}),
              found);
}

TEST_F(LocalModeEndToEnd, LoginDownloadsStartsAndReportsTheEnd) {
    MainRegisterProcess peer;
    ASSERT_TRUE(peer.Start(60));
    peer.PutFile("Morvana", kStubProgram);
    Login(peer, "1001", "1234");
    ASSERT_TRUE(gui.WaitFor("admindied"));
    // A single progress message comes before progressend, then the program starts and its end is
    // reported.
    EXPECT_EQ((std::vector<std::string>{"login_data", "progress", "progressend", "adminstarted",
                                        "admindied"}),
              gui.Names());
    std::string environment = ReadWholeFile(dir.File("stub.env"));
    // Each variable is matched with a newline on both sides, so a longer value that starts the
    // same way does not match.
    for (std::string expected :
         {std::string("MV_SERVER=127.0.0.1"), std::string("MV_MITARBNR=1001"),
          std::string("MV_PASSWD=") + MainRegisterProcess::kDbPassword,
          std::string("MV_INST_NAME=Testfiliale")})
        EXPECT_NE(std::string::npos, environment.find("\n" + expected + "\n")) << expected;

    // The local copy is current now: the second login starts it without a transfer.
    Login(peer, "1001", "1234");
    ASSERT_TRUE(gui.WaitForCount("admindied", 2));
    // Still one progressend after two logins: the second login started the local copy without a
    // transfer.
    EXPECT_EQ(1, gui.Count("progressend"));
}

TEST_F(LocalModeEndToEnd, WrongPinAndMissingPermissionAreRefused) {
    MainRegisterProcess peer;
    ASSERT_TRUE(peer.Start(60));
    // The test expects PIN 9999 to be wrong for employee 1001, and employee 1002 to lack
    // permission.
    Login(peer, "1001", "9999");
    ASSERT_TRUE(gui.WaitForCount("login_error", 1));
    EXPECT_EQ(ryString(SessionTexts::kWrongPin), gui.Last("login_error").GetField("text"));
    Login(peer, "1002", "5678");
    ASSERT_TRUE(gui.WaitForCount("login_error", 2));
    EXPECT_EQ(ryString(SessionTexts::kNoPermission), gui.Last("login_error").GetField("text"));
    EXPECT_EQ(0, gui.Count("adminstarted"));
}

} // namespace
