// The window in remote mode with the real workers, the real remote server and the real main
// register: a support person picks an installation, presses "SSH" (the tool command points at
// a recorder) and "Verbinden", and both reach the installation's services through tunnels.

#include "ConnectionsView.h"
#include "LoginDlgFixture.h"
#include "MainRegisterProcess.h"
#include "RemoteServerProcess.h"
#include "TcpTestTools.h"
#include "ryEventLoop.h"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <wx/button.h>
#include <wx/listctrl.h>

namespace {

const char* const kKey = "S2V5T2ZUaGVUb29sc1Rlc3RXaXRoMzJCeXRlc0xvbmc=";
const char* const kStubProgram = "#!/bin/sh\nenv > \"$MORVANA_STUB_OUT\"\nsleep 1\n";

class LoginDlgTools : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        ryEventLoop::InstallSignals();
        setenv("MORVANA_STUB_OUT", mDir.File("stub.env").c_str(), 1);
    }
    // The window in remote mode on server, its SSH tool the script "ssh-tool": logged in as
    // the support user, with the installation "Ost" selected.
    void LogInAndSelectOst(const RemoteServerProcess& server) {
        WriteConfig("[Logon]\nDiscoverAddress = 127.255.255.255\nDiscoverPort = " +
                    std::to_string(FreeUdpPort()) + "\n[Remote]\nServer = 127.0.0.1\nPort = " +
                    std::to_string(server.TcpPort()) + "\nFingerprint = " + server.Fingerprint() +
                    "\n[Tools]\nSSH = " + mDir.File("ssh-tool") + " -p %d %s\n");
        Open(true);
        SetField("user", "support");
        SetField("password", RemoteServerProcess::kSupportPassword);
        Click(LoginDlg::kIdRemoteLogin);
        ASSERT_TRUE(WaitForPanel("listpanel"));
        std::vector<std::string> lines = ListLines();
        long ost = -1;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("Ost|", 0) == 0)
                ost = long(i);
        ASSERT_GE(ost, 0) << testing::PrintToString(lines);
        List()->SetItemState(ost, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    void TearDown() override {
        LoginDlgFixture::TearDown();
        unsetenv("MORVANA_STUB_OUT");
    }
};

TEST_F(LoginDlgTools, SshAndVerbindenReachTheInstallationThroughTunnels) {
    tcptest::TcpTarget ssh(tcptest::TcpTarget::Echo);
    MainRegisterProcess shop;
    ASSERT_TRUE(shop.Start(60));
    shop.PutFile("Morvana", kStubProgram);
    RemoteServerProcess server;
    server.SetExtraSections("[Installation.1004]\nDesc = Ost\nState = now-5\nIp = 127.0.0.1\n"
                            "Port = " +
                            std::to_string(tcptest::FreePort(SOCK_DGRAM)) + "\nKey = " + kKey +
                            "\nMaster = 10.0.0.2\nMasterPort = 1799\nSsl = N\n"
                            "Targets = localhost:22=" +
                            ssh.Address() +
                            ", 10.0.0.2:1799=127.0.0.1:" + std::to_string(shop.TcpPort()) + "\n");
    ASSERT_TRUE(server.Start(60));
    // The SSH tool: a recorder of its arguments.
    WriteWholeFile(mDir.File("ssh-tool"),
                   "#!/bin/sh\necho \"$*\" > " + mDir.File("ssh-tool.args") + "\n", 0755);
    ASSERT_NO_FATAL_FAILURE(LogInAndSelectOst(server));

    // "SSH": the tool gets the local port of a tunnel to the installation's localhost:22.
    Click(LoginDlg::kIdSsh);
    std::string args;
    ASSERT_TRUE(
        WaitUntil([&] { return !(args = ReadWholeFile(mDir.File("ssh-tool.args"))).empty(); }));
    int port = 0;
    ASSERT_EQ(1, sscanf(args.c_str(), "-p %d localhost", &port)) << args;
    tcptest::Fd local = tcptest::ConnectTcp(port);
    const std::string hello = "SSH-2.0-test";
    std::string answer;
    ASSERT_TRUE(tcptest::SendAll(local.Get(), hello.data(), hello.size()));
    EXPECT_TRUE(tcptest::ReadExactly(local.Get(), answer, hello.size()));
    EXPECT_EQ(answer, hello);

    // "Verbinden": the login panel of the shop's main register, through its tunnel.
    Click(LoginDlg::kIdConnect);
    ASSERT_TRUE(WaitForPanel("localpanel"));
    SetField("mitarbnr", "1001");
    SetField("pin", "1234");
    Click(wxID_OK);
    std::string environment;
    ASSERT_TRUE(WaitUntil([&] {
        environment = ReadWholeFile(mDir.File("stub.env"));
        return environment.find("MV_PIN") != std::string::npos;
    }));
    EXPECT_NE(environment.find("MV_MASTER_SERVER=127.0.0.1\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("MV_MITARBNR=1001\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("MV_MASTER_PORT=" + std::to_string(shop.TcpPort()) + "\n"),
              std::string::npos)
        << "the program talks to the tunnel, not to the register itself";
}

// The "Verbindungen" window with a real tunnel: its bytes grow while data flows, the button
// counts it, and "Trennen" (asked first, since the tool runs) ends the tool and frees the port.
TEST_F(LoginDlgTools, TheConnectionsWindowFollowsARealTunnelAndTrennenEndsIt) {
    tcptest::TcpTarget ssh(tcptest::TcpTarget::Echo);
    RemoteServerProcess server;
    server.SetExtraSections("[Installation.1004]\nDesc = Ost\nState = now-5\nIp = 127.0.0.1\n"
                            "Port = " +
                            std::to_string(tcptest::FreePort(SOCK_DGRAM)) + "\nKey = " + kKey +
                            "\nMaster = 10.0.0.2\nMasterPort = 1799\nSsl = N\n"
                            "Targets = localhost:22=" +
                            ssh.Address() + "\n");
    ASSERT_TRUE(server.Start(60));
    // The SSH tool: writes its process id and port, then stays until it is ended.
    WriteWholeFile(mDir.File("ssh-tool"),
                   "#!/bin/sh\necho \"$$ $2\" > " + mDir.File("ssh-tool.pid") + "\nexec sleep 60\n",
                   0755);
    ASSERT_NO_FATAL_FAILURE(LogInAndSelectOst(server));
    auto* button = dynamic_cast<wxButton*>(ShownButton(LoginDlg::kIdConnections));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Verbindungen (0)");

    Click(LoginDlg::kIdSsh);
    int pid = 0, port = 0;
    ASSERT_TRUE(WaitUntil([&] {
        return sscanf(ReadWholeFile(mDir.File("ssh-tool.pid")).c_str(), "%d %d", &pid, &port) == 2;
    }));
    EXPECT_TRUE(WaitUntil([&] { return button->GetLabel() == "Verbindungen (1)"; }))
        << button->GetLabel();

    Click(LoginDlg::kIdConnections);
    auto* view = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("connections", mDialog));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->IsShown());
    auto* lines2 = dynamic_cast<wxListCtrl*>(view->FindWindow("connectionlist"));
    ASSERT_NE(lines2, nullptr);
    auto cell = [&](int column) {
        return lines2->GetItemCount() > 0 ? std::string(lines2->GetItemText(0, column).utf8_str())
                                          : std::string();
    };
    ASSERT_TRUE(WaitUntil([&] { return cell(1) == "SSH"; }));
    EXPECT_EQ(cell(0), "Ost");
    EXPECT_EQ(cell(2), "UDP");
    EXPECT_EQ(cell(3), std::to_string(port));

    // Data through the tunnel: the sent bytes grow in the window, a refresh at a time.
    tcptest::Fd local = tcptest::ConnectTcp(port);
    const std::string chunk(40000, 'x');
    std::string echoed;
    for (const char* expected : {"40,0 KB", "80,0 KB"}) {
        ASSERT_TRUE(tcptest::SendAll(local.Get(), chunk.data(), chunk.size()));
        ASSERT_TRUE(tcptest::ReadExactly(local.Get(), echoed, chunk.size()));
        EXPECT_TRUE(WaitUntil([&] { return cell(5) == expected && cell(6) == expected; }))
            << cell(5) << " / " << cell(6);
    }
    EXPECT_TRUE(WaitUntil([&] { return cell(10) == "Offen"; })) << cell(10);

    // "Trennen": the tool runs, so the window asks; "Ja" ends the tool and the tunnel.
    sQuestionAnswer = wxID_YES;
    lines2->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent trennen(wxEVT_BUTTON, ConnectionsView::kIdDisconnect);
    view->GetEventHandler()->ProcessEvent(trennen);
    EXPECT_EQ(sBoxes.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return cell(10).rfind("Beendet", 0) == 0; })) << cell(10);
    EXPECT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; })) << "the tool has ended";
    EXPECT_TRUE(WaitUntil([&] { return tcptest::ConnectTcp(port).Get() < 0; }))
        << "the port is free";
    EXPECT_TRUE(WaitUntil([&] { return button->GetLabel() == "Verbindungen (0)"; }))
        << button->GetLabel();
}

} // namespace
