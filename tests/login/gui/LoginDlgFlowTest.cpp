// The window never leaves a person stuck: every wait ends in the panel the request came from,
// a running administration program shows that it runs, a shop's login leads back to the list,
// and a tool is not asked for twice.
#include "LoginDlgFixture.h"
#include "LoginTexts.h"
#include "SessionTexts.h"
#include "TcpTestTools.h"
#include "ryWxText.h"

#include <wx/button.h>
#include <wx/listctrl.h>

namespace {

// Builds the server replies and worker messages the dialog reacts to and hands them straight to it
// through Send, with no real server behind them.
class LoginDlgFlow : public LoginDlgFixture {
protected:
    // Remote mode on a server at port (no answer at start).
    void OpenRemote(int port) {
        // Written before Open, so the dialog reads this server and port when it starts.
        WriteConfig("[Logon]\nVpn = 0\nDiscoverAddress = 127.255.255.255\n[Remote]\nServer = "
                    "127.0.0.1\nPort = " +
                    std::to_string(port) + "\n");
        Open(true);
    }
    // The server's granted login with two installations, as the worker hands it on.
    void SendGrantedLogin(bool admin) {
        // Each list field holds one entry per installation, in the same order, joined by JoinList.
        // With two installations, every list has two items.
        ryMessage reply(ryString("login"));
        reply.SetField("access", "granted");
        reply.SetField("isadmin", admin ? "J" : "N");
        reply.SetField("loginid", "7");
        std::string now = std::to_string(time(nullptr));
        reply.SetField("ids", JoinList({"1001", "1002"}).c_str());
        reply.SetField("descs", JoinList({"Nord", "S\xFC"
                                                  "d"})
                                    .c_str());
        reply.SetField("states", JoinList({now.c_str(), now.c_str()}).c_str());
        reply.SetField("ips", JoinList({"127.0.0.2", "127.0.0.3"}).c_str());
        for (const char* field : {"ports", "masterports", "conns"})
            reply.SetField(field, JoinList({"0", "0"}).c_str());
        for (const char* field : {"keys", "masters", "ssls", "versions"})
            reply.SetField(field, JoinList({"x", "y"}).c_str());
        Send(reply);
    }
    void SelectFirst() { List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED); }
    std::string ButtonLabel(int id) const {
        return ryFromWx(ShownButton(id)->GetLabel()).GetText();
    }
    // A message named after the event, with an optional request naming the action it answers.
    void SendNamed(const char* name, const char* request = nullptr) {
        ryMessage message{ryString(name)};
        if (request)
            message.SetField("request", request);
        Send(message);
    }
};

TEST_F(LoginDlgFlow, EveryWaitEndsInThePanelItCameFrom) {
    // A free port with no listener makes the real connection attempt fail.
    OpenRemote(tcptest::FreePort(SOCK_STREAM)); // nobody listens there
    {
        SCOPED_TRACE("the remote login, refused by the network");
        SetField("user", "support");
        SetField("password", "geheim");
        Click(LoginDlg::kIdRemoteLogin);
        // The box appears only once the connection attempt fails, so the test waits for it instead
        // of pumping for a fixed time.
        ASSERT_TRUE(WaitUntil([] { return !sBoxes.empty(); }));
        // The person reads what happened and what to do; support gets the technical text.
        EXPECT_EQ(sBoxes.back(), SessionTexts::kServerRefused);
        // The technical text is the box's extended message, recorded in sDetails.
        EXPECT_NE(sDetails.back().find("Connection refused"), std::string::npos) << sDetails.back();
        EXPECT_EQ(ShownPanel(), "remotepanel");
    }
    SendGrantedLogin(true);
    ASSERT_EQ(ShownPanel(), "listpanel");
    {
        SCOPED_TRACE("a shop that cannot be reached");
        SelectFirst();
        Click(LoginDlg::kIdConnect);
        EXPECT_EQ(ShownPanel(), "messagepanel");
        // The refused login gave the first box, so the second belongs to the shop. Until it
        // arrives, the dialog shows messagepanel.
        ASSERT_TRUE(WaitUntil([] { return sBoxes.size() == 2; }));
        EXPECT_EQ(ShownPanel(), "listpanel");
    }
    {
        SCOPED_TRACE("a login's viewer that started (and may end again)");
        Click(LoginDlg::kIdLoginInst);
        ryMessage logins(ryString("getlogins"));
        logins.SetField("ids", "9");
        logins.SetField("descs", "Kollegin");
        for (const char* field : {"ips", "hostnames", "osusers", "osdescs"})
            logins.SetField(field, "x");
        Send(logins);
        SelectFirst();
        Click(LoginDlg::kIdConnect);
        EXPECT_EQ(ShownPanel(), "messagepanel");
        // The toolstarted answer names the pending request, and that returns the dialog to the
        // list.
        SendNamed("toolstarted", "startloginvpn");
        EXPECT_EQ(ShownPanel(), "listpanel");
    }
}

TEST_F(LoginDlgFlow, EmptyCredentialsAreAskedForWithoutARequest) {
    OpenRemote(tcptest::FreePort(SOCK_STREAM));
    // First pass: user "support" with an empty password. Second pass: an empty user with a
    // password. Both must be refused locally.
    for (const char* password : {"", "geheim"}) {
        SetField("user", *password ? "" : "support");
        SetField("password", password);
        Click(LoginDlg::kIdRemoteLogin);
        EXPECT_EQ(sBoxes.back(), LoginTexts::kEmptyLogin);
        EXPECT_EQ(ShownPanel(), "remotepanel");
    }
    Pump(100);
    // After a pause, the log holds no handled login message, so no request was made.
    EXPECT_FALSE(mLog.Contains("OnMessage, login"));
}

TEST_F(LoginDlgFlow, ARefusedLoginIsExplainedByItsReason) {
    ryString locked;
    locked.Format(LoginTexts::kLoginLocked, 10);
    const char* unavailable = "Der Server nimmt gerade keine Anmeldungen an.";
    // reason, lockedSeconds and text fill the reply's fields, and shown is the one box expected.
    // For example, "locked" with 590 seconds must show kLoginLocked formatted with 10.
    struct Case {
        const char* reason;
        const char* lockedSeconds;
        const char* text;
        std::string shown;
    } cases[] = {
        {"locked", "590", "", locked.GetText()},
        {"unavailable", "", unavailable, unavailable},
        {"", "", "", LoginTexts::kLoginRefused},
        // A text without its reason is no reason to doubt the password.
        {"", "", unavailable, LoginTexts::kLoginRefused},
    };
    OpenRemote(tcptest::FreePort(SOCK_STREAM));
    for (const Case& c : cases) {
        // Cleared for each case, so that each refusal shows exactly one box.
        sBoxes.clear();
        ryMessage refused(ryString("login"));
        refused.SetField("access", "denied");
        refused.SetField("reason", c.reason);
        refused.SetField("locked_seconds", c.lockedSeconds);
        refused.SetField("text", c.text);
        Send(refused);
        ASSERT_EQ(sBoxes.size(), 1u) << c.reason;
        EXPECT_EQ(sBoxes[0], c.shown) << c.reason;
        EXPECT_EQ(ShownPanel(), "remotepanel") << c.reason;
    }
}

TEST_F(LoginDlgFlow, AShopsLoginLeadsBackToTheList) {
    OpenRemote(tcptest::FreePort(SOCK_STREAM));
    SendGrantedLogin(true);
    ryMessage connected(ryString("connected"));
    connected.SetField("masterserver", "127.0.0.1");
    connected.SetField("masterport", "4711");
    Send(connected);
    ASSERT_EQ(ShownPanel(), "localpanel");
    // After a shop login, the setup button is hidden and the back button is shown.
    EXPECT_FALSE(ShownButton(wxID_SETUP)->IsShown());
    ASSERT_TRUE(ShownButton(LoginDlg::kIdBack)->IsShown());
    Click(LoginDlg::kIdBack);
    EXPECT_EQ(ShownPanel(), "listpanel");
    // The title is the one Open gave, not one set for the shop.
    EXPECT_EQ(std::string(ryFromWx(Dialog().GetTitle()).GetText()), "Morvana Test");
}

TEST_F(LoginDlgFlow, ARestoredWindowShowsTheRunningProgramAndAsksBeforeEndingIt) {
    WriteConfig("[Logon]\nAuto = 0\nVpn = 0\n");
    Open(false);
    // A started administration program hides the window.
    SendNamed("adminstarted");
    EXPECT_FALSE(Dialog().IsShown());
    // "Anzeigen" in the task-bar menu.
    Dialog().BringToFront();
    EXPECT_TRUE(Dialog().IsShown());
    EXPECT_EQ(MessageText(), LoginTexts::kAdminRunning);
    EXPECT_EQ(ButtonLabel(wxID_CANCEL), LoginTexts::kEndAdmin);

    // Refusing the question shows it, but nothing is stopped and the window stays.
    sQuestionAnswer = wxID_NO;
    Click(wxID_CANCEL);
    EXPECT_EQ(sBoxes.back(), LoginTexts::kAskEndAdmin);
    EXPECT_FALSE(DialogGone());
    EXPECT_FALSE(mLog.Contains("StopAdminProgram"));
    sQuestionAnswer = wxID_YES;
    Click(wxID_CANCEL);
    // After a yes, the stop appears in the log, but the window stays until admindied arrives.
    EXPECT_TRUE(WaitUntil([this] { return mLog.Contains("StopAdminProgram"); }));
    EXPECT_FALSE(DialogGone()) << "the window waits for the program's end";

    // It ends; the connection is kept: the next person logs in.
    Dialog().SetKeepConnection(true);
    SendNamed("admindied");
    EXPECT_EQ(ShownPanel(), "localpanel");
    EXPECT_TRUE(Dialog().IsShown());
}

TEST_F(LoginDlgFlow, InRemoteModeTheEndOfAProgramReturnsToTheLists) {
    OpenRemote(tcptest::FreePort(SOCK_STREAM));
    SendGrantedLogin(true);
    // Runs once for a shop's program (no request) and once for the remote administration program.
    // Both must end on the list with the window shown.
    for (const char* request : {static_cast<const char*>(nullptr), "startremoteadmin"}) {
        SCOPED_TRACE(request ? request : "a shop's administration program");
        SendNamed("adminstarted", request);
        EXPECT_FALSE(Dialog().IsShown());
        SendNamed("admindied", request);
        EXPECT_TRUE(Dialog().IsShown());
        EXPECT_EQ(ShownPanel(), "listpanel");
        EXPECT_FALSE(DialogGone());
    }
}

TEST_F(LoginDlgFlow, AToolOnItsWayIsNotAskedForTwice) {
    // A server that takes requests and answers none: the first press waits for its answer.
    tcptest::TcpTarget silent([](int fd) {
        // Reads until the peer closes and never replies, so the first startssh request stays
        // pending.
        std::string ignored;
        tcptest::ReadUntilEnd(fd, ignored);
    });
    OpenRemote(silent.Port());
    SendGrantedLogin(true);
    SelectFirst();
    Click(LoginDlg::kIdSsh);
    // A second press while the first request is pending is logged once as on its way and not sent
    // again.
    Click(LoginDlg::kIdSsh);
    EXPECT_EQ(mLog.Count("startssh is on its way already"), 1u);
    // Its answer came: the button works again.
    SendNamed("toolstarted", "startssh");
    Click(LoginDlg::kIdSsh);
    // The count is still 1: after toolstarted, the third press was not refused as already on its
    // way.
    EXPECT_EQ(mLog.Count("startssh is on its way already"), 1u);

    // A running remote administration program is not replaced without asking.
    SendNamed("adminstarted", "startremoteadmin");
    Dialog().BringToFront();
    sQuestionAnswer = wxID_NO;
    // Counted before the click, so any startremoteadmin request handled afterwards would raise the
    // count.
    size_t asked = mLog.Count("OnMessage, startremoteadmin");
    Click(LoginDlg::kIdAdmin);
    EXPECT_EQ(sBoxes.back(), LoginTexts::kAskReplaceRemoteAdmin);
    Pump(50);
    EXPECT_EQ(mLog.Count("OnMessage, startremoteadmin"), asked) << "nothing was asked for";
}

} // namespace
