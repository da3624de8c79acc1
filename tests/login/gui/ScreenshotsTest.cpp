// Not a test: renders each panel of the login window to PNG for the README. Runs only on
// request (./run screenshots), with MORVANA_SCREENSHOTS naming the folder.
#include "LoginDlgFixture.h"
#include "LoginSetup.h"
#include "RemotePasswordStore.h"
#include "RemoteServerProcess.h"
#include "SshServer.h"
#include "TcpTestTools.h"
#include "ryProcess.h"
#include "ryTable.h"
#include "ryXmlHelper.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <wx/listctrl.h>

namespace {

// Fixture for rendering panels: OpenWith writes a configuration and opens the dialog, Send and Put
// fill in the worker messages a panel shows, and Save grabs the window's screen area into mFolder.
class LoginDlgScreenshots : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        const char* folder = std::getenv("MORVANA_SCREENSHOTS");
        // Without MORVANA_SCREENSHOTS the pictures go to the fixture's own folder.
        mFolder = folder ? folder : mDir.Path();
    }

    // Saves what the screen shows of window, through the screenshot tool (a process of its
    // own reads the X server's current picture).
    void Save(wxWindow& window, const char* name) {
        // Raising and pumping first gives the window time to be drawn on top, since the tool
        // copies whatever the X server shows at that spot.
        window.Raise();
        Pump(400);
        wxRect area = window.GetScreenRect();
        // The arguments are the PNG path and the area as x, y, width and height in screen pixels.
        std::string command = std::string(MORVANA_SCREENSHOT_TOOL) + " '" + mFolder + "/" + name +
                              ".png' " + std::to_string(area.x) + " " + std::to_string(area.y) +
                              " " + std::to_string(area.width) + " " + std::to_string(area.height);
        ryProcess tool;
        tool.SetCommandLine(command.c_str(), false);
        tool.Create(false, true);
        // A failed ASSERT here ends only Save, not the calling test.
        ASSERT_TRUE(tool.Wait(20000));
        EXPECT_EQ(tool.GetExitCode(), 0) << command;
    }

    void OpenWith(const std::string& config, bool remoteMode) {
        // The given text is appended after the [Logon] lines, so Auto = 1 adds to that section
        // while text starting with [Remote] opens a section of its own; discovery goes to loopback
        // broadcast on a free port.
        WriteConfig("[Logon]\nVpn = 0\nMitarbNr = 1001\nDiscoverAddress = 127.255.255.255\n"
                    "DiscoverPort = " +
                    std::to_string(FreeUdpPort()) + "\n" + config);
        Open(remoteMode);
    }

    static void Put(ryMessage& message, const char* name,
                    std::initializer_list<const char*> texts) {
        message.SetField(name, JoinList(texts).c_str());
    }
    // A Unix time the given number of seconds ago, e.g. Ago(600) for ten minutes before now; the
    // installation list gets these as its states.
    static std::string Ago(long seconds) { return std::to_string(time(nullptr) - seconds); }

    std::string mFolder;
};

TEST_F(LoginDlgScreenshots, DISABLED_RenderEachPanel) {
    OpenWith("Auto = 1\n", false);
    Save(Dialog(), "search-message");

    ryTable registers;
    for (const char* column :
         {"masterserver", "masterport", "ipaddr", "mask", "instid", "ipadapter", "kasse"})
        registers.AddColumn(column);
    // Each row is ip|instid|kasse split on '|': cell 0 goes to masterserver, cell 1 to instid and
    // cell 2 to kasse, and every row gets port 1799; the other columns stay empty.
    for (const char* row : {"192.168.2.10|demo-0001|1", "192.168.2.11|demo-0002|2"}) {
        ryString text(row);
        ryStringList cells;
        text.Split(cells, '|');
        int32_t line = registers.AddRow();
        registers.SetCell(0, line, *cells.GetAt(0));
        registers.SetCell(1, line, "1799");
        registers.SetCell(4, line, *cells.GetAt(1));
        registers.SetCell(6, line, *cells.GetAt(2));
    }
    // The table travels as XML in the insts field of a discover message, which this test hands the
    // dialog as the search result.
    ryString xml;
    ryXmlHelper::SaveTableToXml(registers, xml);
    ryMessage found(ryString("discover"));
    found.SetField("insts", xml);
    Send(found);
    Save(Dialog(), "lan-list");

    ryMessage progress(ryString("progress"));
    progress.SetField("name", "Morvana");
    progress.SetField("size", "18734592");
    // 11240755 of 18734592 bytes is 60 percent read.
    progress.SetField("read", "11240755");
    Send(progress);
    Save(Dialog(), "progress");
    CloseDialog();

    OpenWith("Auto = 0\n", false);
    Save(Dialog(), "local-login");
    {
        // The settings window lives only in this block, so it is gone before the dialog it belongs
        // to is closed.
        LoginSetup setup(&Dialog(), "Einstellungen");
        setup.SetMaster("192.168.2.1", 1799);
        setup.SetAuto(false);
        // As on a desktop with a keyring.
        setup.SetPasswordPlace(
            RemotePasswordStore::Sentence(RemotePasswordStore::Status::kKeyring));
        setup.CentreOnScreen();
        setup.Show();
        Save(setup, "settings");
        setup.Hide();
    }
    CloseDialog();

    OpenWith("[Remote]\nUser = support\n", true);
    Save(Dialog(), "remote-login");
    // The reply's fields are parallel lists, one entry per installation in the same order: the
    // first installation is 1001, Baeckerei Sonnenschein Nord, seen 30 seconds ago, at 10.8.0.11.
    ryMessage reply(ryString("login"));
    reply.SetField("access", "granted");
    reply.SetField("isadmin", "J");
    reply.SetField("loginid", "1");
    Put(reply, "ids", {"1001", "1002", "1003", "1006", "1010", "1012"});
    Put(reply, "descs",
        {"Baeckerei Sonnenschein Nord", "Baeckerei Sonnenschein Sued", "Cafe Morgenrot",
         "Blumen Lindner", "Metzgerei Hofmann", "Weinhandlung Rebstock"});
    Put(reply, "states",
        {Ago(30).c_str(), Ago(600).c_str(), Ago(90).c_str(), Ago(5).c_str(), Ago(45).c_str(),
         Ago(240).c_str()});
    Put(reply, "ips",
        {"10.8.0.11", "10.8.0.12", "10.8.0.13", "10.8.0.16", "10.8.0.20", "10.8.0.22"});
    for (const char* name : {"ports", "masterports"})
        Put(reply, name, {"2004", "2004", "2004", "2004", "2004", "2004"});
    for (const char* name : {"keys", "masters", "ssls"})
        Put(reply, name, {"K", "K", "K", "K", "K", "K"});
    Put(reply, "versions", {"2.62.8", "2.62.8", "2.61.4", "2.62.7", "2.62.8", "2.62.8"});
    Put(reply, "conns", {"2", "0", "1", "3", "1", "0"});
    Send(reply);
    Save(Dialog(), "installations");

    // Pressing the logins button, then answering with a getlogins message of three parallel
    // entries.
    Click(LoginDlg::kIdLoginInst);
    ryMessage logins(ryString("getlogins"));
    Put(logins, "ids", {"2", "3", "4"});
    Put(logins, "descs", {"Baeckerei Sonnenschein Nord", "support", "gast"});
    Put(logins, "ips", {"10.8.0.11", "10.8.1.4", "10.8.1.9"});
    Put(logins, "hostnames", {"kasse-nord", "service-07", "laptop-gast"});
    Put(logins, "osusers", {"Kasse Nord", "Service Team", "Gast"});
    Put(logins, "osdescs", {"Linux 6.1.0 x86_64", "Debian GNU/Linux 12", "Linux 6.1.0 x86_64"});
    Send(logins);
    Save(Dialog(), "logins");
}

} // namespace

namespace {

// A tool session through a tunnel: the window of a support person, "SSH" pressed for an
// installation, and the terminal it opened on the installation's SSH server (the test's own
// sshd behind the demo remote server's reliable-UDP tunnel).
TEST_F(LoginDlgScreenshots, DISABLED_RenderAToolSession) {
    tcptest::SshServer sshd;
    // An empty result from Start means the server runs.
    ASSERT_EQ("", sshd.Start());
    RemoteServerProcess server;
    // Installation 1004 gets a free UDP port for its tunnel and a target that maps localhost:22 to
    // the test's sshd.
    server.SetExtraSections(
        "[Installation.1004]\nDesc = Modehaus Berger\nVersion = 2.60.1\nState = now-5\n"
        "Ip = 127.0.0.1\nPort = " +
        std::to_string(tcptest::FreePort(SOCK_DGRAM)) +
        "\nKey = S2V5T2ZUaGVUb29sc1Rlc3RXaXRoMzJCeXRlc0xvbmc=\nSsl = N\nConns = 1\n"
        "Targets = localhost:22=127.0.0.1:" +
        std::to_string(sshd.Port()) + "\n");
    ASSERT_TRUE(server.Start(60));
    // The SSH tool command is an xterm placed at 470,40 that runs ssh with the test's client key
    // and no host key checks; %d and %s stand where ssh takes the port and the host.
    OpenWith("[Remote]\nServer = 127.0.0.1\nPort = " + std::to_string(server.TcpPort()) +
                 "\nFingerprint = " + server.Fingerprint() +
                 "\nUser = support\n[Tools]\nSSH = xterm -hold -geometry 86x16+470+40 -e ssh "
                 "-F /dev/null -i " +
                 sshd.ClientKey() +
                 " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                 " -t -p %d " +
                 tcptest::SshServer::User() +
                 "@%s \"echo Verbunden: Modehaus Berger, localhost:22 durch den Tunnel && uname "
                 "-sr && uptime\"\n",
             true);
    SetField("password", RemoteServerProcess::kSupportPassword);
    Click(LoginDlg::kIdRemoteLogin);
    ASSERT_TRUE(WaitForPanel("listpanel"));
    std::vector<std::string> lines = ListLines();
    // rfind with position 0 is a prefix test, so the row whose first column is Modehaus Berger
    // gets selected.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Modehaus Berger|", 0) == 0)
            List()->SetItemState(long(i), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(LoginDlg::kIdSsh);
    // The terminal shows the session's output after a moment.
    Pump(4000);
    // The window and the terminal above it (the terminal's place is in its command).
    wxRect window = Dialog().GetScreenRect();
    // The terminal's area starts at the +470+40 of its geometry, so the union covers the window
    // and the terminal together.
    wxRect both = window.Union(wxRect(470, 40, 520, 214));
    std::string command = std::string(MORVANA_SCREENSHOT_TOOL) + " '" + mFolder +
                          "/tool-session.png' " + std::to_string(both.x) + " " +
                          std::to_string(both.y) + " " + std::to_string(both.width) + " " +
                          std::to_string(both.height);
    // The screenshot tool is run directly because the area is no single window that Save could
    // take.
    ryProcess tool;
    tool.SetCommandLine(command.c_str(), false);
    tool.Create(false, true);
    ASSERT_TRUE(tool.Wait(20000));
    EXPECT_EQ(tool.GetExitCode(), 0) << command;

    // The same session in the "Verbindungen" window, after a few of its refreshes.
    Click(LoginDlg::kIdConnections);
    // The connections window is found by name among the dialog's children; the cast gives null if
    // it is not a dialog.
    auto* view = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("connections", mDialog));
    ASSERT_NE(view, nullptr);
    // Moved to y 300, below the terminal that ends at 254, so the two do not overlap.
    view->Move(20, 300);
    Pump(2500);
    Save(*view, "connections");
    CloseDialog();
}

} // namespace
