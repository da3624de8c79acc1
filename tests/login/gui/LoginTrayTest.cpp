/*
 * Tests the login dialog's task-bar icon: the popup menu it builds, what its entries do, and how
 * the dialog ends when it quits or closes with work in flight. SetUp writes a configuration whose
 * master server is a free UDP port on loopback, then opens the dialog in local mode. MenuIds
 * builds a fresh popup and reads its entry ids and the keep-connection check. Choose feeds a menu
 * event straight to the tray and then pumps, so each assertion sees the handler's effects.
 */
#include "LoginTray.h"

#include "LoginDlgFixture.h"
#include "LoginImages.h"
#include "ryGUIMessage.h"

#include <memory>
#include <wx/menu.h>

namespace {

// The task-bar icon's menu and the dialog's lifetime, on a dialog whose workers reach nobody.
class LoginTrayTest : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        WriteConfig("[Logon]\nAuto = 0\nVpn = 0\nMasterServer = 127.0.0.1\nMasterPort = " +
                    std::to_string(FreeUdpPort()) + "\n");
        Open(false);
    }
    std::vector<int> MenuIds(bool* keepChecked = nullptr) {
        // Each call builds its own menu and the unique_ptr deletes it, so the ids always reflect
        // the dialog's current state.
        std::unique_ptr<wxMenu> menu(Dialog().GetTray()->CreatePopupMenu());
        std::vector<int> ids;
        for (wxMenuItem* item : menu->GetMenuItems())
            ids.push_back(item->GetId());
        if (keepChecked)
            *keepChecked = menu->IsChecked(LoginTray::kIdKeepConnection);
        return ids;
    }
    void Choose(int id) {
        wxCommandEvent choice(wxEVT_MENU, id);
        // ProcessEvent runs the handler at once; the short pump lets anything it queued run before
        // the test looks.
        Dialog().GetTray()->ProcessEvent(choice);
        Pump(10);
    }
};

TEST_F(LoginTrayTest, MenuOffersHideOrShowAndTheKeepSwitch) {
    bool checked = true;
    EXPECT_EQ(MenuIds(&checked), (std::vector<int>{LoginTray::kIdHide, LoginTray::kIdKeepConnection,
                                                   LoginTray::kIdQuit}));
    EXPECT_FALSE(checked);

    Choose(LoginTray::kIdHide);
    EXPECT_FALSE(Dialog().IsShown());
    // Once the dialog is hidden, the first entry turns from Hide into Show and the other two stay.
    EXPECT_EQ(MenuIds(), (std::vector<int>{LoginTray::kIdShow, LoginTray::kIdKeepConnection,
                                           LoginTray::kIdQuit}));
    Choose(LoginTray::kIdShow);
    EXPECT_TRUE(Dialog().IsShown());

    Choose(LoginTray::kIdKeepConnection);
    EXPECT_TRUE(Dialog().GetKeepConnection());
    MenuIds(&checked);
    EXPECT_TRUE(checked);
    Choose(LoginTray::kIdKeepConnection);
    EXPECT_FALSE(Dialog().GetKeepConnection());
    MenuIds(&checked);
    EXPECT_FALSE(checked);
}

TEST_F(LoginTrayTest, TheWindowCarriesTheProgramsIcon) {
    EXPECT_EQ(Dialog().GetIcons().GetIconCount(), LoginImages::WindowIcons().GetIconCount());
    EXPECT_TRUE(Dialog().GetIcons().GetIcon(48).IsOk());
}

TEST_F(LoginTrayTest, QuitStopsTheWorkersAndEndsTheDialog) {
    Choose(LoginTray::kIdQuit);
    EXPECT_TRUE(mLog.Contains("LoginDlg::OnClose"));
    // The dialog goes away only after further event handling, so the test waits instead of
    // checking at once.
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }));
}

// Answers still queued when the dialog closes, and a second "close", reach nothing that is
// gone (the sanitizer builds would report it).
TEST_F(LoginTrayTest, LateMessagesAndASecondCloseAreHarmless) {
    Click(wxID_OK); // the worker answers with "connect_error" at once
    ryGUIMessage::SendMessage(ryMessage(ryString("close")), &Dialog());
    ryGUIMessage::SendMessage(ryMessage(ryString("close")), &Dialog());
    ryGUIMessage::SendMessage(ryMessage(ryString("admindied")), &Dialog());
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }));
}

TEST_F(LoginTrayTest, ClosingWithAnAnswerOnItsWayDropsTheAnswer) {
    Click(wxID_OK);
    Dialog().Close(true); // before the worker's answer is handled
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }));
    // Pumping after the dialog is gone delivers any answer still queued, which must then reach
    // nothing.
    Pump(50);
}

} // namespace
