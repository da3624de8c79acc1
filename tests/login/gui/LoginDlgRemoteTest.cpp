/*
 * Drives the login dialog in remote mode against a real remote server process on loopback, its
 * certificate fingerprint written into the settings. Each test starts its own server through
 * OpenOn, which writes the settings and opens the window, then logs in through LogIn. It then
 * waits for message boxes, panels, list lines or lines in the log. The dialog runs on the test's
 * own loop, so every wait pumps that loop.
 */
#include "LoginDlgFixture.h"
#include "LoginVpn.h"
#include "RemoteServerProcess.h"
#include "ryWxText.h"

#include <memory>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

namespace {

// Remote mode against the real remote server on loopback, its certificate pinned.
class LoginDlgRemote : public LoginDlgFixture {
protected:
    // The server has to run before the settings are written, because its TCP port and fingerprint
    // are read from it. Discovery is pointed at a free UDP port on the loopback broadcast address.
    void OpenOn(RemoteServerProcess& server) {
        ASSERT_TRUE(server.Start(60));
        WriteConfig("[Logon]\nDiscoverAddress = 127.255.255.255\nDiscoverPort = " +
                    std::to_string(FreeUdpPort()) +
                    "\n[Remote]\nServer = 127.0.0.1\nPort = " + std::to_string(server.TcpPort()) +
                    "\nFingerprint = " + server.Fingerprint() + "\n");
        Open(true);
    }
    void LogIn(const char* user, const char* password) {
        SetField("user", user);
        SetField("password", password);
        Click(LoginDlg::kIdRemoteLogin);
    }
    // SetValue alone raises no checkbox event in wxWidgets, so the event is built and processed
    // here. SetInt carries the new state, which is what the dialog's handler reads.
    void SetOnlyOnline(bool on) {
        auto* box = Named<wxCheckBox>("onlyonline");
        ASSERT_NE(box, nullptr);
        box->SetValue(on);
        wxCommandEvent toggle(wxEVT_CHECKBOX, LoginDlg::kIdOnlyOnline);
        toggle.SetEventObject(box);
        toggle.SetInt(on);
        box->ProcessWindowEvent(toggle);
    }
    // A button that does not exist counts as not shown, so the check never dereferences null.
    bool Shown(int id) const { return ShownButton(id) && ShownButton(id)->IsShown(); }
};

TEST_F(LoginDlgRemote, RefusedLoginShowsTheBoxAndReturnsToTheLogin) {
    RemoteServerProcess server;
    OpenOn(server);
    LogIn("support", "falsch");
    // sBoxes collects the texts of the message boxes. The refusal is shown in one of them, and the
    // remote panel stays for a new try.
    ASSERT_TRUE(WaitUntil([] { return !sBoxes.empty(); }));
    EXPECT_EQ(sBoxes[0], "Anmeldung wurde verweigert!\nBitte \xFC"
                         "berpr\xFC"
                         "fen Sie Benutzername und Passwort!");
    EXPECT_EQ(ShownPanel(), "remotepanel");
}

TEST_F(LoginDlgRemote, AdministratorSeesTheFilteredListSearchesAndSwitchesToLogins) {
    RemoteServerProcess server;
    OpenOn(server);
    // A second program that is connected: its login is listed, the user's own is not.
    LoginVpn other("zweiter-host", "Zweite Nutzerin", "Linux 6.1", 0, true);
    GuiRecorder otherGui;
    other.SetDialogHandler(&otherGui);
    other.SetServer("127.0.0.1", server.TcpPort());
    other.SetTls(server.Fingerprint().c_str(), "");
    ASSERT_TRUE(other.Start());

    LogIn("support", RemoteServerProcess::kSupportPassword);
    ASSERT_TRUE(WaitForPanel("listpanel"));
    EXPECT_EQ(ListColumns(), (std::vector<std::string>{"Installation", "Status", "Adresse",
                                                       "Version", "Verbindungen"}));
    // "Nur Online": only the installation seen a moment ago.
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Nord|Online|127.0.0.2|2.62.8|2"}));
    EXPECT_EQ(SelectedLine(), 0);
    // The failing button's id is printed next to the failure.
    for (int id : {LoginDlg::kIdAdmin, LoginDlg::kIdLoginInst, LoginDlg::kIdSsh,
                   LoginDlg::kIdWinScp, LoginDlg::kIdBrowser})
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_TRUE(Named<wxWindow>("search")->IsShown());

    // With the filter off, all three installations show. The offline line holds a time, so only
    // its prefix is compared, and West has no status, address or version.
    SetOnlyOnline(false);
    std::vector<std::string> all = ListLines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "Nord|Online|127.0.0.2|2.62.8|2");
    EXPECT_EQ(all[1].rfind("Sued|Offline seit ", 0), 0u) << all[1];
    EXPECT_EQ(all[2], "West|-|||");

    // The search runs a second after the last keystroke, ignoring ASCII case.
    SetField("search", "sU");
    // Checked right after typing, the list still holds three lines, which shows the search is
    // deferred. Only "Sued" contains "su" once case is ignored.
    EXPECT_EQ(ListLines().size(), 3u);
    ASSERT_TRUE(WaitUntil([this] { return ListLines().size() == 1; }));
    EXPECT_EQ(ListLines()[0].rfind("Sued|", 0), 0u);
    SetField("search", "");
    ASSERT_TRUE(WaitUntil([this] { return ListLines().size() == 3; }));

    // The button switches the list to logins and is relabelled to switch back, and the SSH button
    // goes away. The columns change later, so the test waits for them.
    Click(LoginDlg::kIdLoginInst);
    EXPECT_EQ(std::string(ryFromWx(ShownButton(LoginDlg::kIdLoginInst)->GetLabel()).GetText()),
              "Installationen");
    EXPECT_FALSE(Shown(LoginDlg::kIdSsh));
    ASSERT_TRUE(WaitUntil(
        [this] { return ListColumns().size() == 5 && ListColumns()[0] == "Beschreibung"; }));
    std::vector<std::string> logins = ListLines();
    ASSERT_EQ(logins.size(), 1u);
    // Announced by "init" alone, without a login: marked so (Latin-1 on the wire).
    EXPECT_EQ(logins[0], "zweiter-host (ungepr\xfc"
                         "ft)|127.0.0.1|zweiter-host|Zweite Nutzerin|Linux 6.1");

    // Connecting to a login: the request names it; the tunnel answer is another program's.
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The connect request is logged as tab-separated fields. The tunnel server it names has to be
    // the loopback address.
    Click(LoginDlg::kIdConnect);
    EXPECT_EQ(MessageText(), "Bitte Warten!\n\nVerbindung wird hergestellt!");
    ASSERT_TRUE(WaitUntil([this] { return mLog.Contains("startloginvpn"); }));
    EXPECT_NE(mLog.LineWith({"startloginvpn"}).find("\ttunnelsrv\t127.0.0.1\t"), std::string::npos);

    // The second client's loop is stopped and the test waits for it to end, so that it does not
    // outlive the server.
    other.StopLoop();
    EXPECT_TRUE(other.WaitForEnd(10000));
}

TEST_F(LoginDlgRemote, SingleInstallationOfAUserConnectsAtOnce) {
    RemoteServerProcess server;
    // With exactly one installation and that one online, the gast login starts the connection
    // without showing the list.
    server.SetGastInstallations("1001");
    OpenOn(server);
    LogIn("gast", RemoteServerProcess::kGastPassword);
    // The request carries the installation, tunnel and master fields, but not its key.
    ASSERT_TRUE(WaitUntil([this] { return mLog.Contains("OnMessage, startvpn"); }));
    std::string request = mLog.LineWith({"OnMessage, startvpn"});
    for (const char* field : {"\tinstid\t1001\t", "\ttunnelsrv\t127.0.0.2\t",
                              "\tmastersrv\t127.0.0.1\t", "\tmasterport\t1799\t", "\tuse_ssl\tJ"})
        EXPECT_NE(request.find(field), std::string::npos)
            << field << " in " << testing::PrintToString(request);
    EXPECT_EQ(request.find("key-nord"), std::string::npos) << "the key is not logged";
    EXPECT_TRUE(mLog.Contains("Morvana - Nord")) << "the shop's name in the title meanwhile";
    // The installation has no tunnel: once the worker's error is shown, the list is back (a
    // wait for an answer that came never stays), and the title is the program's again.
    ASSERT_TRUE(WaitUntil([this] { return !sBoxes.empty(); }));
    EXPECT_EQ(ShownPanel(), "listpanel");
    EXPECT_EQ(std::string(ryFromWx(Dialog().GetTitle()).GetText()), "Morvana Test");
}

TEST_F(LoginDlgRemote, SingleOfflineInstallationIsNotSelectedSoNothingConnects) {
    // Logging in as gast again, but its one installation is offline, so it is not selected.
    RemoteServerProcess server; // gast sees 1002, last seen long ago
    OpenOn(server);
    LogIn("gast", RemoteServerProcess::kGastPassword);
    ASSERT_TRUE(WaitUntil([this] { return mLog.Contains("OnMessage, login"); }));
    // Pumping gives any startvpn time to reach the log before its absence is checked.
    Pump(300);
    EXPECT_FALSE(mLog.Contains("startvpn"));
    EXPECT_EQ(ShownPanel(), "messagepanel");
    EXPECT_EQ(MessageText(), "Bitte Warten!\n\nVerbindung wird aufgebaut...");
}

} // namespace
