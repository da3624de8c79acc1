#pragma once

#include "ConnectionList.h"
#include "LoginLog.h"
#include "LoginSettings.h"
#include "ModalRunner.h"
#include "PasswordKeyring.h"
#include "RemoteLists.h"
#include "RemotePasswordStore.h"
#include "ryMessage.h"
#include "ryObject.h"
#include "ryTable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

class ConnectionsView;
class LoginAdmin;
class LoginTray;
class LoginVpn;
class ryException;
class ryGuiLogger;
class ryGUIMessage;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxFlexGridSizer;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxValidator;

// The program's one top-level window: four panels (message, remote login, lists, local login)
// of which one is shown at a time, the configuration file, and the two workers that do the
// talking (mAdmin with the main register, mVPN with the remote server). Requests go to the
// workers through their queues; their answers come back as GUI messages.
// Threads: everything here runs on the GUI thread; the workers only post GUI messages to it.
class LoginDlg : public wxDialog, public ryObject {
public:
    enum {
        kIdRemoteLogin = 10001,
        kIdConnect = 10002,
        kIdList = 10003,
        kIdAdmin = 10004,
        kIdLoginInst = 10005,
        kIdSsh = 10006,
        kIdWinScp = 10007,
        kIdBrowser = 10008,
        kIdOnlyOnline = 10009,
        kIdSearchTimer = 10010,
        kIdSearch = 10011,
        kIdBack = 10012,
        kIdFavouritesOnly = 10013,
        kIdRecent = 10014,
        // The entry of an installation line's context menu that marks or unmarks it.
        kIdFavourite = 10015,
        kIdConnections = 10016
    };
    static constexpr int kSearchDelayMs = 1000;
    static constexpr int32_t kWorkerWaitMs = 5000;

    // Reads the configuration and starts both workers; the first panel is shown at once.
    LoginDlg(wxWindow* parent, bool remoteMode, const char* programDirectory, wxWindowID id,
             const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~LoginDlg() override;

    // "$XDG_CONFIG_HOME/Morvana.ini", else "~/.config/Morvana.ini"; the folder is made (0700)
    // when missing.
    static ryString ConfigPath();

    void ShowLocalLogin(bool showSetup);
    void ShowRemoteLogin();
    // A null text keeps the current one; error labels the button "Zurück". An error text that
    // is technical is shown as the German sentence for it, with the text beneath.
    void ShowMessage(const char* text, bool error);
    void ShowProgress(int64_t total, int64_t done);
    void ShowLists();
    void StartDiscover();

    // Switched from the task-bar menu: whether the login returns when the administration
    // program ends (else the program ends with it).
    bool GetKeepConnection() const { return mKeepConnection; }
    void SetKeepConnection(bool keep) { mKeepConnection = keep; }

    LoginTray* GetTray() const { return mTray.get(); }
    // Whether the desktop shows the task-bar icon (set from the toolkit; tests set it): without
    // one, the window is minimised instead of hidden while the administration program runs, so
    // that it can always come back.
    void SetTrayAvailable(bool available) { mTrayAvailable = available; }
    // Shows the window, hidden or minimised, above the others (the task-bar icon's "Anzeigen",
    // a second start). startupId: the launcher's id of a second start, which completes its
    // startup notification and lets the window manager give this window the focus.
    void BringToFront(const char* startupId = "");
    ryGuiLogger* GetLogWindow() const { return mLogWindow; }
    // The "Verbindungen" window (remote mode), from the lists' button or the task-bar menu.
    void ShowConnections();
    bool IsRemoteMode() const { return mRemoteMode; }

private:
    enum class ListMode { Installations, Logins };
    // Where the window goes back to once the worker has answered a request it waits for, or
    // failed it: the panel the request came from.
    enum class Origin { None, RemoteLogin, Lists, LocalLogin };

    void OpenConfig();
    void OpenLogWindow();
    void CreateWorkers();
    void ChooseFirstPanel();

    // A login panel's fields: a name, a masked secret (the saved one, as typed), and the check
    // box that keeps the secret, checked when one is saved.
    struct LoginFields {
        const char* nameLabel;
        const char* nameWindow;
        ryString name;
        const wxValidator& nameValidator;
        const char* secretLabel;
        const char* secretWindow;
        ryString secret;
        bool saved;
        const char* keepLabel;
        const char* keepWindow;
        wxTextCtrl** nameField;
        wxTextCtrl** secretField;
        wxCheckBox** keep;
    };

    wxPanel* NewPanel(const char* name, wxFlexGridSizer*& grid);
    wxSizer* AddLoginFields(wxPanel* panel, const LoginFields& fields);
    wxPanel* BuildMessagePanel();
    wxPanel* BuildRemoteLoginPanel();
    wxPanel* BuildListPanel();
    wxPanel* BuildLocalLoginPanel();
    void AddLogo(wxPanel* panel, wxSizer* sizer);
    // A label, vertically centred, in the two-column grid of a login panel.
    void AddLabel(wxPanel* panel, wxFlexGridSizer* grid, const char* text);
    wxButton* AddButton(wxPanel* panel, wxSizer* sizer, wxWindowID id, const char* label,
                        int flags);
    void ShowOnly(wxPanel* panel);
    // "Passwort speichern" tells where a saved remote password is kept (its tool tip).
    void ShowPasswordPlace();

    // Event handlers.
    void OnSetup(wxCommandEvent& event);
    void OnLocalLogin(wxCommandEvent& event);
    void OnRemoteLogin(wxCommandEvent& event);
    void OnInstallRefresh(wxCommandEvent& event);
    void OnVPNConnect(wxCommandEvent& event);
    void OnAdmin(wxCommandEvent& event);
    void OnLoginInst(wxCommandEvent& event);
    void OnSSH(wxCommandEvent& event);
    void OnWinSCP(wxCommandEvent& event);
    void OnBrowser(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnMessage(wxCommandEvent& event);
    void OnListActivated(wxListEvent& event);
    void OnListRightClick(wxListEvent& event);
    void OnOnlyOnline(wxCommandEvent& event);
    void OnFavouritesOnly(wxCommandEvent& event);
    void OnFavourite(wxCommandEvent& event);
    void OnRecentChosen(wxCommandEvent& event);
    void OnSearchEnter(wxCommandEvent& event);
    void OnSearchTimer(wxTimerEvent& event);
    void OnSucheTextChanged(wxCommandEvent& event);
    void OnBack(wxCommandEvent& event);
    void OnConnections(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);

    // The GUI messages.
    void HandleMessage(const ryMessage& message);
    void OnLoginReply(const ryMessage& reply);
    void OnRegistersFound(const ryMessage& message);
    void OnAdminStarted(const ryMessage& message);
    void OnAdminDied(const ryMessage& message);
    void OnError(const ryMessage& message);
    void OnToolStarted(const ryMessage& message);
    // The worker's report of the open tools and tunnels: the lists' button counts them, the
    // "Verbindungen" window shows them.
    void OnConnectionsReport(const ryMessage& message);

    // The flow between panels (LoginDlgFlow.cpp).
    // The waiting message for a request that came from origin.
    void ShowWait(const char* text, Origin origin);
    bool IsWaiting() const;
    // Back to the panel the request came from, once it is answered or failed.
    void ReturnFromWait();
    // While the administration program runs: what is true, and a button that ends it.
    void ShowAdminRunning();
    // The end button of the running administration program: asks first.
    void AskToEndAdmin();
    // A tool request that is on its way: a second press of its button waits for its answer.
    bool IsStarting(const char* request) const;
    void MarkStarting(const char* request);
    void ShowRefusedLogin(const ryMessage& reply);
    void OnProgress(const ryMessage& message);
    void OnLoginData(const ryMessage& message);

    // The lists (LoginDlgLists.cpp): the dialog shows the rows mLists gives.
    bool FillInstallations(const ryMessage& reply);
    void FillLogins(const ryMessage& reply);
    void ShowInstallations();
    void ShowLogins();
    void ShowCurrentList();
    ryString SearchText() const;
    // The name column of an installation: a star in front of a favourite's name.
    static wxString ShownName(const RemoteLists::Installation& row);
    // The favourites as the file holds them, for the filter and the stars.
    void TakeFavourites();
    // Fills "Zuletzt" with the installations last used that the list holds, most recent first.
    void ShowRecent();
    // The installation was used (connected to, a tool started on it): first in "Zuletzt".
    void NoteUsed(const RemoteLists::Installation& row);
    // Selects and shows the line of installation id; when the search or a filter hides it,
    // they are cleared first. False when the list has no such installation.
    bool SelectInstallation(int id);
    void SelectLine(long line);
    // The context menu of an installation line: "Favorit", or "Kein Favorit" for a favourite.
    void ShowFavouriteMenu(long line);
    long SelectedLine() const;
    // The row of the selected line; null without one, or while the lines are of the other
    // list (the mode switches at once, the lines when the other list arrives).
    const RemoteLists::Installation* SelectedInstallation() const;
    const RemoteLists::Login* SelectedLogin() const;
    bool HasRegisterRows() const { return mRegisters.GetRowCount() > 0; }

    // The main register the local login goes to and the settings dialog shows: the one found
    // (mFoundRegister), else the configured one.
    struct RegisterAddress {
        ryString server;
        int port = 0;
    };
    RegisterAddress LoginRegister();

    // Requests to the workers.
    // The selected installation when the tools may be used on it (admins, installations).
    const RemoteLists::Installation* SelectedTool() const;
    void ClickButton(wxWindowID id);

    void ShowException(const ryException& e, const char* context);
    void StopWorkers();
    // Takes the log window out of the process log before it goes.
    void WithdrawLog();
    // Refits the dialog to the panel shown after the panel or one of its texts changed size.
    void FitPanel(wxPanel* panel);

    // Read and written where they are used, never copied into fields.
    LoginSettings mSettings;
    // The desktop's keyring, and where the remote password is kept: there, else in mSettings.
    std::unique_ptr<PasswordKeyring> mKeyring;
    std::unique_ptr<RemotePasswordStore> mPasswords;
    bool mRemoteMode;
    ryString mProgramDirectory;

    // State.
    // The main register the search found or the user chose from its list, or in remote mode
    // the shop's through its tunnel: the local login goes there instead of the configured one
    // ([Logon] "MasterServer", "MasterPort"). Not stored; the settings dialog's OK ends it.
    std::optional<RegisterAddress> mFoundRegister;
    // The installation id of the main register the support person last logged in to since the
    // remote login (0: none): its marker decides how tunnels to logins' desktops travel.
    int mRegisterInstallId = 0;
    bool mMessageIsError = false;
    Origin mWaitOrigin = Origin::None;
    // The administration program started by the local login (here or in a shop) runs, and
    // the one started with "Verwalten".
    bool mAdminRunning = false;
    bool mRemoteAdminRunning = false;
    std::set<std::string> mStarting;
    // The title the window started with; a shop's name replaces it while connected.
    wxString mStartTitle;
    // Refits after the window manager shrank the window, since the last panel change.
    int mRefits = 0;
    static constexpr int kMaxRefits = 3;
    ListMode mListMode = ListMode::Installations;
    // The list whose rows the lines show.
    ListMode mShownList = ListMode::Installations;
    bool mIsAdmin = false;
    ryString mAdminKey;
    int mLoginId = 0;
    ryString mInstallName;
    bool mKeepConnection = false;
    // Every modal dialog of the window runs through it.
    ModalRunner mModals{*this};

    RemoteLists mLists;
    ConnectionList mConnections;
    ryTable mRegisters;

    // With "Debug" above 0 the log window is part of the process log while the dialog lives.
    LoginLog::Attachment mLogAttachment;
    // Child windows, owned by the toolkit.
    ryGuiLogger* mLogWindow = nullptr;
    wxFlexGridSizer* mMainSizer = nullptr;
    wxPanel* mMessagePanel = nullptr;
    wxPanel* mRemotePanel = nullptr;
    wxPanel* mListPanel = nullptr;
    wxPanel* mLocalPanel = nullptr;
    wxTextCtrl* mMessageText = nullptr;
    wxTextCtrl* mProgressText = nullptr;
    wxGauge* mProgressGauge = nullptr;
    wxButton* mMessageButton = nullptr;
    wxTextCtrl* mUserField = nullptr;
    wxTextCtrl* mPasswordField = nullptr;
    wxCheckBox* mSavePassword = nullptr;
    wxButton* mRemoteLoginButton = nullptr;
    wxStaticText* mSearchLabel = nullptr;
    wxTextCtrl* mSearchField = nullptr;
    wxCheckBox* mOnlyOnline = nullptr;
    wxCheckBox* mFavouritesOnly = nullptr;
    // "Zuletzt" first, then the installations of mRecentIds by name.
    wxChoice* mRecent = nullptr;
    std::vector<int> mRecentIds;
    wxListCtrl* mList = nullptr;
    wxButton* mLoginsButton = nullptr;
    wxButton* mSshButton = nullptr;
    wxButton* mWinScpButton = nullptr;
    wxButton* mBrowserButton = nullptr;
    wxButton* mAdminButton = nullptr;
    wxButton* mConnectButton = nullptr;
    wxButton* mConnectionsButton = nullptr;
    // Made when first shown; a child window, owned by the toolkit.
    ConnectionsView* mConnectionsView = nullptr;
    wxTextCtrl* mEmployeeField = nullptr;
    wxTextCtrl* mPinField = nullptr;
    wxCheckBox* mSavePin = nullptr;
    wxButton* mSetupButton = nullptr;
    wxButton* mBackButton = nullptr;
    wxButton* mLocalLoginButton = nullptr;

    wxTimer mSearchTimer;
    std::unique_ptr<LoginTray> mTray;
    bool mTrayAvailable = true;
    std::unique_ptr<LoginVpn> mVPN;
    std::unique_ptr<LoginAdmin> mAdmin;

    wxDECLARE_EVENT_TABLE();
};
