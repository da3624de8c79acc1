// LoginDlg: the way between the panels. Every wait ends in a panel the user can go on from:
// the worker's answer or failure returns to the panel the request came from, a running
// administration program shows that it runs, and a tool that is on its way is not asked for
// twice.
#include "LoginAdmin.h"
#include "LoginDlg.h"
#include "LoginTexts.h"
#include "LoginVpn.h"
#include "ryWxText.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

void LoginDlg::ShowWait(const char* text, Origin origin) {
    ShowMessage(text, false);
    mWaitOrigin = origin;
}

bool LoginDlg::IsWaiting() const {
    return mWaitOrigin != Origin::None && mMessagePanel->IsShown() && !mMessageIsError;
}

void LoginDlg::ReturnFromWait() {
    Origin origin = mWaitOrigin;
    mWaitOrigin = Origin::None;
    switch (origin) {
    case Origin::RemoteLogin:
        ShowRemoteLogin();
        break;
    case Origin::Lists:
        // A shop that could not be reached gives its name back.
        mInstallName.Clear();
        ShowLists();
        break;
    case Origin::LocalLogin:
        ShowLocalLogin(!mRemoteMode);
        break;
    case Origin::None:
        break;
    }
}

void LoginDlg::OnError(const ryMessage& message) {
    mStarting.erase(message.GetField("request").GetText());
    bool waited = IsWaiting();
    mModals.ShowError(message.GetField("text").GetText());
    // The box is closed: the wait it ended gives way to the panel the request came from.
    if (waited && IsWaiting())
        ReturnFromWait();
}

void LoginDlg::OnToolStarted(const ryMessage& message) {
    mStarting.erase(message.GetField("request").GetText());
    // A tool that runs (a viewer of a login, say) needs no window: the lists come back.
    if (IsWaiting())
        ReturnFromWait();
}

bool LoginDlg::IsStarting(const char* request) const {
    if (!mStarting.count(request))
        return false;
    Log(1, "LoginDlg: %s is on its way already; the press is ignored", request);
    return true;
}

void LoginDlg::MarkStarting(const char* request) {
    mStarting.insert(request);
}

void LoginDlg::OnAdminStarted(const ryMessage& message) {
    if (message.GetField("request") == "startremoteadmin") {
        mStarting.erase("startremoteadmin");
        mRemoteAdminRunning = true;
        ShowLists();
    } else {
        mAdminRunning = true;
        ShowAdminRunning();
    }
    // A hidden window comes back through the task-bar icon; without one it is only minimised.
    if (mTrayAvailable)
        Hide();
    else
        Iconize(true);
}

void LoginDlg::ShowAdminRunning() {
    ShowMessage(LoginTexts::kAdminRunning, false);
    mMessageButton->SetLabel(ryToWx(LoginTexts::kEndAdmin));
    FitPanel(mMessagePanel);
}

void LoginDlg::AskToEndAdmin() {
    if (!mModals.Ask(LoginTexts::kAskEndAdmin) || !mAdmin)
        return;
    mAdmin->PostMessage(ryMessage(ryString("stopadmin")));
}

void LoginDlg::OnAdminDied(const ryMessage& message) {
    if (message.GetField("request") == "startremoteadmin")
        mRemoteAdminRunning = false;
    else
        mAdminRunning = false;
    // Support staff go on from the lists, whichever program ended; in a shop the next person
    // logs in when the connection is kept, else the program ends with it.
    if (mRemoteMode) {
        mInstallName.Clear();
        SetTitle(mStartTitle);
        ShowLists();
    } else if (mKeepConnection) {
        ShowLocalLogin(false);
    } else {
        Close();
        return;
    }
    BringToFront();
}

void LoginDlg::OnBack(wxCommandEvent&) {
    // From a shop's login back to the list of installations.
    mInstallName.Clear();
    SetTitle(mStartTitle);
    ShowLists();
}

void LoginDlg::ShowRefusedLogin(const ryMessage& reply) {
    long seconds = reply.GetField("locked_seconds").ToLong();
    if (reply.GetField("reason") == "locked" && seconds > 0) {
        ryString text;
        text.Format(LoginTexts::kLoginLocked, int((seconds + 59) / 60));
        mModals.ShowError(text.GetText());
    } else if (reply.GetField("reason") == "unavailable" && !reply.GetField("text").IsEmpty()) {
        // The server cannot take logins now (its journal cannot be written): its own words,
        // not a wrong password.
        mModals.ShowError(reply.GetField("text").GetText());
    } else {
        mModals.ShowError(LoginTexts::kLoginRefused);
    }
    ShowRemoteLogin();
}

void LoginDlg::OnSize(wxSizeEvent& event) {
    event.Skip();
    // Under a window manager the frame's decorations are known only once the window is on
    // the screen, and the toolkit then keeps the outer size: the panel would lose their room
    // and its buttons be cut. The list panel takes whatever room it gets.
    if (!GetSizer() || mListPanel->IsShown() || mRefits >= kMaxRefits)
        return;
    wxSize need = GetSizer()->CalcMin();
    wxSize have = GetClientSize();
    if (have.x >= need.x && have.y >= need.y)
        return;
    ++mRefits;
    CallAfter([this] { SetClientSize(GetSizer()->CalcMin()); });
}
