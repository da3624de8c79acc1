// LoginDlg: the buttons, the search, the clipboard and closing.
#include "LoginAdmin.h"
#include "LoginDlg.h"
#include "LoginSetup.h"
#include "LoginTexts.h"
#include "LoginTray.h"
#include "LoginVpn.h"
#include "StartBrowserDlg.h"
#include "ryException.h"
#include "ryGUIMessage.h"
#include "ryLog.h"
#include "ryWxText.h"

#include <initializer_list>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

namespace {

using Key = LoginSettings::Key;
using Installation = RemoteLists::Installation;

// How the worker's requests name a tunnel's transport.
const char* UseSsl(TunnelTransport transport) {
    return transport == TunnelTransport::kTls ? "J" : "N";
}

// The fields every installation request carries; withMaster adds the main register.
ryMessage InstallationRequest(const char* name, const Installation& row, bool withMaster) {
    ryMessage request{ryString(name)};
    request.SetLongField("instid", row.id);
    request.SetField("tunnelsrv", row.address);
    if (withMaster) {
        request.SetField("mastersrv", row.masterServer);
        request.SetLongField("masterport", row.masterPort);
    }
    return request;
}

// Ends an installation request: "key", the extra fields that go after it, "use_ssl".
void AddKeyAndSsl(ryMessage& request, const Installation& row, const char* description = nullptr) {
    request.SetField("key", row.key);
    if (description)
        request.SetField("desc", description);
    request.SetField("use_ssl", UseSsl(row.transport));
}

} // namespace

void LoginDlg::OnSetup(wxCommandEvent&) {
    RegisterAddress shown = LoginRegister();
    LoginSetup setup(this, ryToWx("Einstellungen"));
    setup.SetNetwork(mSettings.GetText(Key::Adapter).GetText(),
                     mSettings.GetText(Key::IpAddress).GetText(),
                     mSettings.GetText(Key::Netmask).GetText());
    setup.SetMaster(shown.server.GetText(), shown.port);
    setup.SetAuto(mSettings.GetFlag(Key::AutoSearch));
    setup.SetPasswordPlace(RemotePasswordStore::Sentence(mPasswords->Describe()));
    setup.CentreOnScreen();
    if (mModals.Run(setup) != wxID_OK)
        return;
    RegisterAddress chosen;
    setup.GetMaster(chosen.server, chosen.port);
    ryString adapter, ipAddress, netmask;
    setup.GetNetwork(adapter, ipAddress, netmask);
    mSettings.SetText(Key::MasterServer, chosen.server.GetText());
    mSettings.SetNumber(Key::MasterPort, chosen.port);
    mSettings.SetText(Key::Adapter, adapter.GetText());
    mSettings.SetText(Key::IpAddress, ipAddress.GetText());
    mSettings.SetText(Key::Netmask, netmask.GetText());
    bool autoSearch = setup.GetAuto();
    mSettings.SetFlag(Key::AutoSearch, autoSearch);
    // The register just configured is the one to use, until a search finds another.
    mFoundRegister.reset();
    if (autoSearch)
        StartDiscover();
}

LoginDlg::RegisterAddress LoginDlg::LoginRegister() {
    if (mFoundRegister)
        return *mFoundRegister;
    return RegisterAddress{mSettings.GetText(Key::MasterServer),
                           mSettings.GetNumber(Key::MasterPort)};
}

void LoginDlg::OnLocalLogin(wxCommandEvent&) {
    RegisterAddress target = LoginRegister();
    ryMessage request(ryString("startadmin"));
    request.SetField("masterserver", target.server);
    request.SetLongField("masterport", target.port);
    ryString employee = ryFromWx(mEmployeeField->GetValue());
    mSettings.SetText(Key::Employee, employee.GetText());
    // Scrambling an empty PIN gives "#", which the main register reads as empty.
    ryString pin =
        mSettings.StoreSecret(Key::Pin, ryFromWx(mPinField->GetValue()), mSavePin->GetValue());
    request.SetField("mitarbnr", employee);
    request.SetField("pin", pin);
    if (mRemoteMode)
        request.SetField("instname", mInstallName);
    mAdmin->PostMessage(request);
    ShowWait(LoginTexts::kConnectingRegister, Origin::LocalLogin);
}

void LoginDlg::OnRemoteLogin(wxCommandEvent&) {
    try {
        ryString user = ryFromWx(mUserField->GetValue());
        ryString password = ryFromWx(mPasswordField->GetValue());
        if (user.IsEmpty() || password.IsEmpty()) {
            // Nothing to ask the server: it could only refuse, and count a failure.
            mModals.ShowError(LoginTexts::kEmptyLogin);
            (user.IsEmpty() ? mUserField : mPasswordField)->SetFocus();
            return;
        }
        // The user name, and the password in the desktop's keyring or scrambled in the file
        // (or nowhere, unchecked).
        mPasswords->Save(user, password, mSavePassword->GetValue());
        ShowPasswordPlace();
        ryMessage login(ryString("login"));
        login.SetField("user", user);
        login.SetField("pwd", password);
        mVPN->PostMessage(login);
        ShowWait(LoginTexts::kConnectingServer, Origin::RemoteLogin);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnRemoteLogin");
    }
}

void LoginDlg::OnInstallRefresh(wxCommandEvent&) {
    try {
        if (HasRegisterRows())
            StartDiscover();
        else
            mVPN->PostMessage(ryMessage(
                ryString(mListMode == ListMode::Logins ? "getlogins" : "getinstallations")));
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnInstallRefresh");
    }
}

void LoginDlg::OnVPNConnect(wxCommandEvent&) {
    try {
        long line = SelectedLine();
        if (line < 0)
            return;
        if (HasRegisterRows()) {
            long row = static_cast<long>(mList->GetItemData(line));
            if (row < 0 || row >= mRegisters.GetRowCount())
                return;
            auto cell = [this, row](const char* name) {
                return mRegisters.GetCell(mRegisters.GetIndexByName(name),
                                          static_cast<int32_t>(row));
            };
            mFoundRegister = RegisterAddress{cell("masterserver"), cell("masterport").ToInt()};
            // The message is on the screen until the loop has come round once.
            ShowMessage(LoginTexts::kConnecting, false);
            CallAfter([this] { ShowLocalLogin(true); });
            return;
        }
        if (mListMode == ListMode::Logins) {
            const RemoteLists::Login* login = SelectedLogin();
            if (!login)
                return;
            // Over TLS unless the installation last logged in to says otherwise.
            const Installation* current = mLists.FindInstallation(mRegisterInstallId);
            ryMessage request(ryString("startloginvpn"));
            request.SetLongField("loginid", login->id);
            request.SetField("tunnelsrv", login->address);
            request.SetField("use_ssl", current ? UseSsl(current->loginDesktopTransport) : "J");
            mVPN->PostMessage(request);
        } else {
            const Installation* row = SelectedInstallation();
            if (!row)
                return;
            ryMessage request = InstallationRequest("startvpn", *row, true);
            AddKeyAndSsl(request, *row);
            mVPN->PostMessage(request);
            NoteUsed(*row);
            mInstallName = row->name;
            ryString title;
            title.Format(LoginTexts::kInstallationTitle, mInstallName.GetText());
            SetTitle(ryToWx(title.GetText()));
            Log(1, "LoginDlg::OnVPNConnect title %s", title.GetText());
        }
        ShowWait(LoginTexts::kConnecting, Origin::Lists);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnVPNConnect");
    }
}

const RemoteLists::Installation* LoginDlg::SelectedTool() const {
    if (!mIsAdmin || mListMode != ListMode::Installations)
        return nullptr;
    return SelectedInstallation();
}

void LoginDlg::OnSSH(wxCommandEvent&) {
    try {
        const Installation* row = SelectedTool();
        if (!row || IsStarting("startssh"))
            return;
        ryMessage request = InstallationRequest("startssh", *row, true);
        AddKeyAndSsl(request, *row, row->name.GetText());
        mVPN->PostMessage(request);
        MarkStarting("startssh");
        NoteUsed(*row);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnSSH");
    }
}

void LoginDlg::OnWinSCP(wxCommandEvent&) {
    try {
        const Installation* row = SelectedTool();
        if (!row || IsStarting("startwinscp"))
            return;
        ryMessage request = InstallationRequest("startwinscp", *row, true);
        AddKeyAndSsl(request, *row);
        mVPN->PostMessage(request);
        MarkStarting("startwinscp");
        NoteUsed(*row);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnWinSCP");
    }
}

void LoginDlg::OnBrowser(wxCommandEvent&) {
    try {
        const Installation* row = SelectedTool();
        if (!row || IsStarting("startbrowser"))
            return;
        StartBrowserDlg browser(this, "Start Browser");
        if (mModals.Run(browser) != wxID_OK)
            return;
        // The row may have gone while the dialog was open (a new list came).
        row = SelectedTool();
        if (!row)
            return;
        ryMessage request = InstallationRequest("startbrowser", *row, false);
        request.SetField("host", browser.GetHost());
        request.SetLongField("port", browser.GetPort());
        AddKeyAndSsl(request, *row);
        mVPN->PostMessage(request);
        MarkStarting("startbrowser");
        NoteUsed(*row);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnBrowser");
    }
}

void LoginDlg::OnAdmin(wxCommandEvent&) {
    try {
        if (!mIsAdmin || IsStarting("startremoteadmin"))
            return;
        // Starting it again would end the one that runs, with whatever is open in it.
        if (mRemoteAdminRunning && !mModals.Ask(LoginTexts::kAskReplaceRemoteAdmin))
            return;
        ryMessage request(ryString("startremoteadmin"));
        request.SetField("key", mAdminKey);
        request.SetField("use_ssl", "J");
        mVPN->PostMessage(request);
        MarkStarting("startremoteadmin");
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnAdmin");
    }
}

void LoginDlg::OnLoginInst(wxCommandEvent&) {
    try {
        if (!mIsAdmin)
            return;
        bool toInstallations = mListMode == ListMode::Logins;
        mVPN->PostMessage(ryMessage(ryString(toInstallations ? "getinstallations" : "getlogins")));
        mLoginsButton->SetLabel(toInstallations ? "Logins" : "Installationen");
        const std::initializer_list<wxWindow*> installationsOnly = {
            mSshButton, mBrowserButton, mWinScpButton, mFavouritesOnly, mRecent};
        for (wxWindow* window : installationsOnly)
            window->Show(toInstallations);
        mListMode = toInstallations ? ListMode::Installations : ListMode::Logins;
        mListPanel->Layout();
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnLoginInst");
    }
}

void LoginDlg::OnCancel(wxCommandEvent&) {
    if (mMessageIsError) {
        mMessageIsError = false;
        ShowLocalLogin(!mRemoteMode);
    } else if (mAdminRunning && mMessagePanel->IsShown()) {
        AskToEndAdmin();
    } else {
        Close();
    }
}

void LoginDlg::ClickButton(wxWindowID id) {
    auto* click = new wxCommandEvent(wxEVT_BUTTON, id); // the queue takes it
    click->SetEventObject(FindWindow(id));
    QueueEvent(click);
}

void LoginDlg::OnListActivated(wxListEvent&) {
    ClickButton(kIdConnect);
}

void LoginDlg::OnListRightClick(wxListEvent& event) {
    long line = event.GetIndex();
    if (line >= 0 && mShownList == ListMode::Installations && !HasRegisterRows()) {
        ShowFavouriteMenu(line);
        return;
    }
    ryString address;
    if (HasRegisterRows() && line >= 0) {
        long row = static_cast<long>(mList->GetItemData(line));
        address = mRegisters.GetCell(mRegisters.GetIndexByName("masterserver"),
                                     static_cast<int32_t>(row));
    }
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(
            new wxTextDataObject(ryToWx(address.GetText()))); // clipboard owns it
        wxTheClipboard->Close();
    }
}

void LoginDlg::ShowFavouriteMenu(long line) {
    SelectLine(line);
    const Installation* row = SelectedInstallation();
    if (!row)
        return;
    wxMenu menu;
    menu.Append(kIdFavourite,
                ryToWx(row->favourite ? LoginTexts::kNoFavourite : LoginTexts::kFavourite));
    // The entry's event comes to OnFavourite, for the line selected here.
    PopupMenu(&menu);
}

void LoginDlg::OnFavourite(wxCommandEvent&) {
    const Installation* row = SelectedInstallation();
    if (!row)
        return;
    int id = row->id;
    mSettings.SetFavourite(id, !row->favourite);
    // Unmarked under "Favoriten" the line goes; the selection stays where it can.
    ShowInstallations();
    long line = mList->FindItem(-1, static_cast<wxUIntPtr>(id));
    if (line >= 0)
        SelectLine(line);
}

void LoginDlg::OnOnlyOnline(wxCommandEvent&) {
    ShowCurrentList();
}

void LoginDlg::OnFavouritesOnly(wxCommandEvent&) {
    ShowCurrentList();
}

void LoginDlg::OnRecentChosen(wxCommandEvent&) {
    int chosen = mRecent->GetSelection();
    // Back to "Zuletzt", so that the same one can be chosen again.
    mRecent->SetSelection(0);
    if (chosen < 1 || static_cast<size_t>(chosen) > mRecentIds.size())
        return;
    if (SelectInstallation(mRecentIds[static_cast<size_t>(chosen - 1)]))
        mList->SetFocus();
}

void LoginDlg::OnSearchEnter(wxCommandEvent&) {
    // The search runs now instead of after the typing pause.
    mSearchTimer.Stop();
    ShowCurrentList();
    if (mList->GetItemCount() != 1)
        return;
    // The one hit is chosen: the next Enter (in the list) connects to it.
    SelectLine(0);
    mList->SetFocus();
}

void LoginDlg::OnSearchTimer(wxTimerEvent&) {
    ShowCurrentList();
}

void LoginDlg::OnSucheTextChanged(wxCommandEvent&) {
    mSearchTimer.StartOnce(kSearchDelayMs);
}

void LoginDlg::ShowException(const ryException& e, const char* context) {
    LogException(1, e, "%s", context);
    mModals.ShowError(e.GetText().GetText());
}

void LoginDlg::OnClose(wxCloseEvent&) {
    if (mModals.PostponeClose()) {
        Log(1, "LoginDlg::OnClose after the modal dialog");
        return;
    }
    Log(1, "LoginDlg::OnClose");
    mSearchTimer.Stop();
    StopWorkers();
    WithdrawLog();
    Destroy();
}

namespace {

// Deletes a stopped worker that has ended. One still running after its wait (stuck in a system
// call that its stop could not end) is left to the process's end: deleting it would free the
// object under its thread. It is cut off from the dialog first.
template <class Worker>
void ReleaseWorker(std::unique_ptr<Worker>& worker, bool ended, const char* name) {
    if (!worker)
        return;
    if (ended) {
        worker.reset();
        return;
    }
    worker->Log(0, "LoginDlg: %s did not end within %d ms; left running", name,
                LoginDlg::kWorkerWaitMs);
    worker->DetachDialog();
    (void)worker.release(); // deliberately never deleted: its thread still uses it
}

} // namespace

void LoginDlg::WithdrawLog() {
    // Waits for a message in progress: the window goes with the dialog.
    mLogAttachment.Detach();
}

void LoginDlg::StopWorkers() {
    // Both are asked first, so that they end side by side; a stop also ends a request in
    // progress. A second close request (a queued "close", say) finds them gone.
    if (mVPN)
        mVPN->StopLoop();
    if (mAdmin)
        mAdmin->StopLoop();
    bool vpnEnded = !mVPN || mVPN->WaitForEnd(kWorkerWaitMs);
    bool adminEnded = !mAdmin || mAdmin->WaitForEnd(kWorkerWaitMs);
    ReleaseWorker(mAdmin, adminEnded, "mAdmin");
    ReleaseWorker(mVPN, vpnEnded, "mVPN");
}

LoginDlg::~LoginDlg() {
    Log(1, "LoginDlg::~LoginDlg");
    try {
        StopWorkers();
    } catch (const ryException& e) {
        LogException(1, e, "LoginDlg::~LoginDlg");
    }
    WithdrawLog();
    mTray.reset();
}

// clang-format off
wxBEGIN_EVENT_TABLE(LoginDlg, wxDialog)
    EVT_BUTTON(wxID_SETUP, LoginDlg::OnSetup)
    EVT_BUTTON(wxID_OK, LoginDlg::OnLocalLogin)
    EVT_BUTTON(LoginDlg::kIdRemoteLogin, LoginDlg::OnRemoteLogin)
    EVT_BUTTON(wxID_REFRESH, LoginDlg::OnInstallRefresh)
    EVT_BUTTON(LoginDlg::kIdConnect, LoginDlg::OnVPNConnect)
    EVT_BUTTON(LoginDlg::kIdAdmin, LoginDlg::OnAdmin)
    EVT_BUTTON(LoginDlg::kIdLoginInst, LoginDlg::OnLoginInst)
    EVT_BUTTON(LoginDlg::kIdSsh, LoginDlg::OnSSH)
    EVT_BUTTON(LoginDlg::kIdWinScp, LoginDlg::OnWinSCP)
    EVT_BUTTON(LoginDlg::kIdBrowser, LoginDlg::OnBrowser)
    EVT_BUTTON(wxID_CANCEL, LoginDlg::OnCancel)
    EVT_BUTTON(LoginDlg::kIdBack, LoginDlg::OnBack)
    EVT_BUTTON(LoginDlg::kIdConnections, LoginDlg::OnConnections)
    EVT_SIZE(LoginDlg::OnSize)
    EVT_COMMAND(0, ryEVT_GUI_MESSAGE, LoginDlg::OnMessage)
    EVT_LIST_ITEM_ACTIVATED(LoginDlg::kIdList, LoginDlg::OnListActivated)
    EVT_LIST_ITEM_RIGHT_CLICK(LoginDlg::kIdList, LoginDlg::OnListRightClick)
    EVT_CHECKBOX(LoginDlg::kIdOnlyOnline, LoginDlg::OnOnlyOnline)
    EVT_CHECKBOX(LoginDlg::kIdFavouritesOnly, LoginDlg::OnFavouritesOnly)
    EVT_CHOICE(LoginDlg::kIdRecent, LoginDlg::OnRecentChosen)
    EVT_MENU(LoginDlg::kIdFavourite, LoginDlg::OnFavourite)
    EVT_TEXT_ENTER(LoginDlg::kIdSearch, LoginDlg::OnSearchEnter)
    EVT_TIMER(LoginDlg::kIdSearchTimer, LoginDlg::OnSearchTimer)
    EVT_TEXT(LoginDlg::kIdSearch, LoginDlg::OnSucheTextChanged)
    EVT_CLOSE(LoginDlg::OnClose)
wxEND_EVENT_TABLE()
