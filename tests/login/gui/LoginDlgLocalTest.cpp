#include "LoginDlgFixture.h"
#include "LoginTexts.h"
#include "MainRegisterProcess.h"
#include "SessionTexts.h"
#include "TcpTestTools.h"
#include "ryWxText.h"

#include <cstdlib>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/listctrl.h>

namespace {

// The administration program of the tests: notes its environment, stays a moment, ends.
const char* const kStubProgram = "#!/bin/sh\nenv > \"$MORVANA_STUB_OUT\"\nsleep 1\n";

// Local mode against real main registers on loopback; discovery uses the loopback broadcast.
class LoginDlgLocal : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        setenv("MORVANA_STUB_OUT", mDir.File("stub.env").c_str(), 1);
        mDiscoverPort = FreeUdpPort();
    }
    void TearDown() override {
        LoginDlgFixture::TearDown();
        unsetenv("MORVANA_STUB_OUT");
    }

    void StartRegister(MainRegisterProcess& peer, const char* instId) {
        peer.SetDiscovery(mDiscoverPort, instId);
        ASSERT_TRUE(peer.Start(60));
        peer.PutFile("Morvana", kStubProgram);
    }
    void WriteLocalConfig(const std::string& more = "") const {
        WriteConfig("[Logon]\nDiscoverAddress = 127.255.255.255\nDiscoverPort = " +
                    std::to_string(mDiscoverPort) + "\nDiscoverAnswerPort = " +
                    std::to_string(FreeUdpPort()) + "\nVpn = 0\n" + more);
    }
    void LogIn(const char* employee, const char* pin) {
        SetField("mitarbnr", employee);
        SetField("pin", pin);
        Click(wxID_OK);
    }
    std::string StubEnvironment() const { return ReadWholeFile(mDir.File("stub.env")); }

    int mDiscoverPort = 0;
};

TEST_F(LoginDlgLocal, OneRegisterLeadsToTheLoginAndTheStartedProgramEndsTheSession) {
    MainRegisterProcess shop;
    StartRegister(shop, "inst-nord");
    WriteLocalConfig();
    Open(false);
    EXPECT_EQ(MessageText(), "Hauptkasse wird gesucht...\n\nBitte Warten!");
    ASSERT_TRUE(WaitForPanel("localpanel"));
    EXPECT_TRUE(ShownButton(wxID_SETUP)->IsShown());

    LogIn("1001", "1234");
    ASSERT_TRUE(WaitUntil([this] { return !Dialog().IsShown(); })) << MessageText();
    // Shown again while it runs, the window tells so, never a wait for the finished download.
    EXPECT_EQ(MessageText(), LoginTexts::kAdminRunning);
    EXPECT_EQ(ryFromWx(ShownButton(wxID_CANCEL)->GetLabel()).GetText(),
              std::string(LoginTexts::kEndAdmin));
    EXPECT_NE(FieldText("progresstext").find("(100%)"), std::string::npos);
    EXPECT_FALSE(Named<wxWindow>("progresstext")->IsShown()); // "progressend" came

    // Without the keep-connection switch the program ends with the administration program.
    ASSERT_TRUE(WaitUntil([this] { return DialogGone(); }));
    std::string environment = StubEnvironment();
    EXPECT_NE(environment.find("MV_MITARBNR=1001\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("MV_MASTER_SERVER=127.0.0.1\n"), std::string::npos);
    EXPECT_NE(environment.find("MV_MASTER_PORT=" + std::to_string(shop.TcpPort()) + "\n"),
              std::string::npos);
    EXPECT_TRUE(mLog.Contains("LoginDlg::OnClose"));
}

TEST_F(LoginDlgLocal, WithoutANotificationAreaTheWindowIsMinimisedNotHidden) {
    MainRegisterProcess shop;
    StartRegister(shop, "inst-nord");
    shop.PutFile("Morvana", "#!/bin/sh\nenv > \"$MORVANA_STUB_OUT\"\nsleep 3\n");
    WriteLocalConfig();
    Open(false);
    Dialog().SetTrayAvailable(false);
    ASSERT_TRUE(WaitForPanel("localpanel"));
    LogIn("1001", "1234");
    ASSERT_TRUE(WaitUntil([this] { return !StubEnvironment().empty(); }));
    Pump(500);
    // Hidden, it could never come back: there is no icon to bring it.
    EXPECT_TRUE(Dialog().IsShown());
    ASSERT_TRUE(WaitUntil([this] { return DialogGone(); }));
}

TEST_F(LoginDlgLocal, KeepConnectionBringsTheLoginBackWhenTheProgramEnds) {
    MainRegisterProcess shop;
    StartRegister(shop, "inst-nord");
    WriteLocalConfig();
    Open(false);
    ASSERT_TRUE(WaitForPanel("localpanel"));
    Dialog().SetKeepConnection(true);
    LogIn("1003", "2468");
    ASSERT_TRUE(WaitUntil([this] { return !Dialog().IsShown(); }));
    ASSERT_TRUE(WaitForPanel("localpanel"));
    EXPECT_FALSE(ShownButton(wxID_SETUP)->IsShown());
    // The login comes back for the next person, on the screen, without the last one's PIN.
    EXPECT_TRUE(Dialog().IsShown());
    EXPECT_EQ(FieldText("pin"), "");
    EXPECT_EQ(FieldText("mitarbnr"), "1003");
    EXPECT_FALSE(DialogGone());
}

TEST_F(LoginDlgLocal, TwoRegistersAreListedAndTheChosenOneIsUsed) {
    MainRegisterProcess north, south;
    StartRegister(north, "inst-nord");
    StartRegister(south, "inst-sued");
    WriteLocalConfig();
    Open(false);
    ASSERT_TRUE(WaitForPanel("listpanel"));
    EXPECT_EQ(ListColumns(), (std::vector<std::string>{"Installation", "Id", "Adresse"}));
    std::vector<std::string> lines = ListLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("|inst-"), std::string::npos) << lines[0];
    EXPECT_EQ(SelectedLine(), 0);
    EXPECT_FALSE(Named<wxWindow>("search")->IsShown()); // no search row for the LAN list
    EXPECT_FALSE(ShownButton(LoginDlg::kIdAdmin)->IsShown());

    // The right mouse button copies the register's address.
    wxListEvent rightClick(wxEVT_LIST_ITEM_RIGHT_CLICK, LoginDlg::kIdList);
    rightClick.m_itemIndex = 1;
    rightClick.SetEventObject(List());
    List()->ProcessWindowEvent(rightClick);
    if (wxTheClipboard->Open()) {
        wxTextDataObject text;
        EXPECT_TRUE(wxTheClipboard->GetData(text));
        EXPECT_EQ(text.GetText(), "127.0.0.1");
        wxTheClipboard->Close();
    }

    // The second register, chosen by activating its line.
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    bool second = lines[1].find("inst-sued") != std::string::npos;
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, LoginDlg::kIdList);
    activate.m_itemIndex = 1;
    activate.SetEventObject(List());
    List()->ProcessWindowEvent(activate);
    ASSERT_TRUE(WaitForPanel("localpanel"));
    EXPECT_TRUE(ShownButton(wxID_SETUP)->IsShown());

    // No permission: the error panel, and "Zurück" returns to the login.
    LogIn("1002", "5678");
    ASSERT_TRUE(
        WaitUntil([this] { return MessageText().find("Berechtigung") != std::string::npos; }));
    EXPECT_EQ(MessageText(), SessionTexts::kNoPermission);
    EXPECT_EQ(std::string(ryFromWx(ShownButton(wxID_CANCEL)->GetLabel()).GetText()), "Zur\xFC"
                                                                                     "ck");
    std::string log = (second ? south : north).Log();
    EXPECT_NE(log.find("1002"), std::string::npos) << "the chosen register was not asked";
    Click(wxID_CANCEL);
    EXPECT_EQ(ShownPanel(), "localpanel");
}

TEST_F(LoginDlgLocal, CancelWhileSearchingEndsTheProgram) {
    WriteLocalConfig(); // nobody answers on this port
    Open(false);
    EXPECT_EQ(ShownPanel(), "messagepanel");
    EXPECT_EQ(std::string(ryFromWx(ShownButton(wxID_CANCEL)->GetLabel()).GetText()), "Abbrechen");
    Click(wxID_CANCEL);
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }));
}

// The workers' answers that end on the message panel as errors, each left with "Zurück".
TEST_F(LoginDlgLocal, ErrorAnswersLeadBackToTheLocalLogin) {
    // A main register that takes the login and never answers: the wait lasts.
    tcptest::TcpTarget silent([](int fd) {
        std::string ignored;
        tcptest::ReadUntilEnd(fd, ignored);
    });
    WriteLocalConfig(
        "Auto = 0\nMasterServer = 127.0.0.1\nMasterPort = " + std::to_string(silent.Port()) + "\n");
    Open(false);
    struct Case {
        const char* name;
        const char* text;
        std::string shown;
    };
    for (const Case& c :
         {Case{"connect_error", nullptr, SessionTexts::kNoAnswer},
          Case{"discover_error", nullptr,
               "Die Hauptkasse wurde nicht gefunden!\n\nBitte \xFC"
               "berpr\xFC"
               "fen Sie ihre Netzwerkverbindung und stellen \nSie sicher, dass die Hauptkasse "
               "eingeschaltet ist."},
          Case{"login_error", "Falsche PIN", "Falsche PIN"}}) {
        SCOPED_TRACE(c.name);
        ryMessage message{ryString(c.name)};
        if (c.text)
            message.SetField("text", c.text);
        Send(message);
        EXPECT_EQ(ShownPanel(), "messagepanel");
        EXPECT_EQ(MessageText(), c.shown);
        Click(wxID_CANCEL);
        EXPECT_EQ(ShownPanel(), "localpanel");
    }

    // "error" is a box; once it is closed, the login the request came from is back.
    Click(wxID_OK);
    EXPECT_EQ(ShownPanel(), "messagepanel");
    ryMessage error(ryString("error"));
    error.SetField("text", "Kaputt");
    Send(error);
    EXPECT_EQ(sBoxes, (std::vector<std::string>{"Kaputt"}));
    EXPECT_EQ(ShownPanel(), "localpanel");

    // A new installation id is kept.
    ryMessage data(ryString("login_data"));
    data.SetField("inst_id", "4711");
    Send(data);
    EXPECT_NE(ConfigText().find("InstId = 4711"), std::string::npos) << ConfigText();
}

} // namespace
