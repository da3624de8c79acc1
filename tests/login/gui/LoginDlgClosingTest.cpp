#include "LoginDlgFixture.h"
#include "LoginTray.h"
#include "ryGUIMessage.h"
#include "ryMsgBox.h"

#include <functional>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

namespace {

// Closing the window: while a modal dialog runs, during a download, and the waiting panel's
// size. Local mode without a search.
class LoginDlgClosing : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        sClose = nullptr;
        sClosed = false;
    }
    void WriteLocalConfig(int masterPort) const {
        WriteConfig("[Logon]\nAuto = 0\nVpn = 0\nMasterServer = 127.0.0.1\nMasterPort = " +
                    std::to_string(masterPort) + "\n");
    }

    // Stands in for a modal loop with one of the same kind: a nested event loop that serves
    // every event, idle processing included, as a real modal does. sClose brings the close in;
    // without one within five seconds, the user "answers" OK.
    static int NestedModal(wxDialog& box) {
        box.Show();
        if (sClose)
            sClose();
        wxGUIEventLoop nested;
        wxEventLoopActivator active(&nested);
        wxStopWatch watch;
        while (box.IsShown() && watch.Time() < 5000) {
            while (nested.Pending())
                nested.Dispatch();
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
            wxMilliSleep(5);
        }
        sClosed = !box.IsShown();
        box.Hide();
        return sClosed ? box.GetReturnCode() : int(wxID_OK);
    }

    // The waiting panel's button, progress text and bar lie inside the dialog with the border
    // of the panel's sizer (5) to spare.
    void ExpectProgressFits() {
        for (const char* name : {"progresstext", "progress"})
            ASSERT_TRUE(Named<wxWindow>(name) && Named<wxWindow>(name)->IsShown()) << name;
        for (wxWindow* window : {ShownButton(wxID_CANCEL), Named<wxWindow>("progresstext"),
                                 Named<wxWindow>("progress")}) {
            ASSERT_NE(window, nullptr);
            SCOPED_TRACE(window->GetName().ToStdString());
            wxRect inDialog(Dialog().ScreenToClient(window->GetScreenPosition()),
                            window->GetSize());
            wxSize client = Dialog().GetClientSize();
            EXPECT_GE(inDialog.GetLeft(), 5);
            EXPECT_LE(inDialog.GetRight() + 5, client.x);
            EXPECT_LE(inDialog.GetBottom() + 5, client.y);
        }
    }

    static std::function<void()> sClose;
    static bool sClosed;
};

std::function<void()> LoginDlgClosing::sClose;
bool LoginDlgClosing::sClosed = false;

TEST_F(LoginDlgClosing, ACloseDuringAModalDialogEndsItAndIsCarriedOutAfterIt) {
    struct Trigger {
        const char* name;
        std::function<void(LoginDlg&)> close;
    };
    const Trigger triggers[] = {
        {"a worker's close",
         [](LoginDlg& dialog) {
             ryGUIMessage::SendMessage(ryMessage(ryString("close")), &dialog);
         }},
        {"admindied without keep-connection",
         [](LoginDlg& dialog) {
             ryGUIMessage::SendMessage(ryMessage(ryString("admindied")), &dialog);
         }},
        {"the task-bar menu's quit",
         [](LoginDlg& dialog) {
             dialog.GetTray()->QueueEvent(new wxCommandEvent(wxEVT_MENU, LoginTray::kIdQuit));
         }},
    };
    struct Modal {
        const char* name;
        std::function<void()> open;
    };
    const Modal modals[] = {
        {"settings", [this] { Click(wxID_SETUP); }},
        {"error box",
         [this] {
             ryMessage error(ryString("error"));
             error.SetField("text", "Fehler vom Arbeiter");
             Send(error);
         }},
    };
    for (const Modal& modal : modals) {
        for (const Trigger& trigger : triggers) {
            SCOPED_TRACE(std::string(modal.name) + ", " + trigger.name);
            WriteLocalConfig(FreeUdpPort());
            Open(false);
            std::string before = ReadWholeFile(ConfigPath());
            LoginDlg* dialog = mDialog;
            sClose = [dialog, &trigger] { trigger.close(*dialog); };
            ryMsgBox::SetModalHook(NestedModal);
            modal.open();
            ryMsgBox::SetModalHook(nullptr);
            EXPECT_TRUE(sClosed) << "the modal dialog was left open";
            EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }, 5000));
            // The settings dialog ended by the close saves nothing.
            EXPECT_EQ(ReadWholeFile(ConfigPath()), before);
            ryLog::SetDefault(&mLog);
        }
    }
}

TEST_F(LoginDlgClosing, CancelDuringADownloadClosesAtOnceAndStartsNothing) {
    const std::string stubOut = mDir.File("stub.out");
    std::string stub = "#!/bin/sh\necho started > '" + stubOut + "'\n";
    stub += "#" + std::string(400, '-') + "\n";
    ryMessage accepted(ryString("login"));
    for (const char* field : {"pinok", "permission"})
        accepted.SetField(field, "1");
    accepted.SetField("version", "2.62.8");
    FakeMainRegister shop;
    shop.SetLoginReply(accepted);
    shop.AddFile("Morvana", stub);
    shop.SetBlockSize(16);
    shop.SetBlockDelay(400); // about ten seconds for the whole program
    shop.Start();
    WriteLocalConfig(shop.GetPort());
    Open(false);
    SetField("mitarbnr", "1001");
    SetField("pin", "1234");
    Click(wxID_OK);
    ASSERT_TRUE(WaitUntil([this] { return Named<wxWindow>("progresstext")->IsShown(); }));
    Pump(100);
    ExpectProgressFits();

    Click(wxID_CANCEL);
    // Well before the transfer could have ended on its own.
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }, 5000));
    ryLog::SetDefault(&mLog);
    Pump(300);
    EXPECT_NE(access(stubOut.c_str(), F_OK), 0) << "the program was started";
    EXPECT_NE(access((ProgramFolder() + "Morvana2_62_8").c_str(), F_OK), 0);
}

TEST_F(LoginDlgClosing, TheWaitingPanelFitsTheDialogWithItsProgress) {
    WriteLocalConfig(FreeUdpPort());
    Open(false);
    ryMessage progress(ryString("progress"));
    progress.SetField("name", "Morvana");
    progress.SetField("size", "123456789012");
    progress.SetField("read", "98765432109");
    Send(progress);
    Pump(50);
    ExpectProgressFits();
}

} // namespace
