/*
 * Builds and drives the login dialog, which shows one of four panels at a time: a message panel
 * with progress, the remote login, the list of installations or logins, and the local employee
 * login. The constructor opens the settings and password store first, then creates the window with
 * every panel hidden. It starts the LoginVpn and LoginAdmin workers with values from the settings
 * and lets ChooseFirstPanel show the first panel. Each Show method goes through ShowOnly, which
 * also ends a wait whenever a panel other than the message panel appears. Discovery posts a
 * "discover" message to the admin worker, using a search id kept in the settings.
 */
#include "LoginDlg.h"

#include "LoginAdmin.h"
#include "LoginApp.h"
#include "LoginFiles.h"
#include "LoginImages.h"
#include "LoginTexts.h"
#include "LoginTray.h"
#include "LoginVpn.h"
#include "SecretServiceKeyring.h"
#include "UserMessage.h"
#include "ryBitmapCache.h"
#include "ryException.h"
#include "ryGUIMessage.h"
#include "ryGuiLogger.h"
#include "rySockBase.h"
#include "ryWxText.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <unistd.h>
#include <utility>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

namespace {

using Key = LoginSettings::Key;

// Initial width of the name and secret fields; the grid's growable column widens them.
constexpr int kFieldWidth = 80;
// Smallest width of the progress text; ShowProgress widens it for long counts.
constexpr int kProgressWidth = 150;
constexpr int kRecentWidth = 160;

} // namespace

ryString LoginDlg::ConfigPath() {
    return LoginFiles::ConfigFile();
}

LoginDlg::LoginDlg(wxWindow* parent, bool remoteMode, const char* programDirectory, wxWindowID id,
                   const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : mRemoteMode(remoteMode), mProgramDirectory(programDirectory), mSearchTimer(this) {
    // The configuration comes first: a file that cannot be opened fails the construction
    // before any window exists.
    OpenConfig();
    Create(parent, id, title, pos, size, style);
    // Kept so that ShowLists can restore the first title in remote mode.
    mStartTitle = title;
    SetIcons(LoginImages::WindowIcons());
    OpenLogWindow();

    // One column; each panel takes one row in the order of the loop below.
    mMainSizer = new wxFlexGridSizer(1, 0, 0); // owned by the dialog once attached
    mMainSizer->AddGrowableCol(0);
    // The order fixes the row indices used below: 0 message, 1 remote login, 2 list, 3 local
    // login.
    for (wxPanel* panel :
         {BuildMessagePanel(), BuildRemoteLoginPanel(), BuildListPanel(), BuildLocalLoginPanel()}) {
        mMainSizer->Add(panel, 1, wxEXPAND);
        panel->Hide();
    }
    // The list panel takes the room when the dialog grows.
    mMainSizer->AddGrowableRow(2);
    // The message panel's row grows as well, so a long message gets room.
    mMainSizer->AddGrowableRow(0);

    mTray = std::make_unique<LoginTray>(this);
    mTrayAvailable = wxTaskBarIcon::IsAvailable();
    // The workers must exist before ChooseFirstPanel, because StartDiscover posts its request to
    // mAdmin.
    CreateWorkers();
    ChooseFirstPanel();

    // The sizer is attached only after the first panel was chosen, so Fit sizes the dialog to that
    // one visible panel.
    SetSizer(mMainSizer);
    Fit();
    // The state flags start cleared (member initialisers); the timer is bound, not started.
    mSearchTimer.SetOwner(this, kIdSearchTimer);
}

void LoginDlg::OpenConfig() {
    mSettings.Open(ConfigPath().GetText());
    mSettings.StoreMissingDefaults();
    // The keyring is made before the password store, which is handed both the settings and the
    // keyring.
    mKeyring = std::make_unique<SecretServiceKeyring>();
    mPasswords = std::make_unique<RemotePasswordStore>(mSettings, *mKeyring);
}

void LoginDlg::OpenLogWindow() {
    // A level of 0 or less opens no log window and leaves the log mask set by LoginApp.
    int level = mSettings.GetNumber(Key::Debug);
    if (level <= 0)
        return;
    mLogWindow = new ryGuiLogger(this, "Log"); // a child window: the dialog owns it
    mLogWindow->Show();
    mLogWindow->SetMask(static_cast<uint32_t>(level));
    // The log also goes to standard error and a file, which outlives the window.
    LoginLog::Use(static_cast<uint32_t>(level));
    mLogAttachment.Attach(mLogWindow);
}

void LoginDlg::CreateWorkers() {
    mVPN = std::make_unique<LoginVpn>(
        ryFromWx(wxGetHostName()).GetText(), ryFromWx(wxGetUserName()).GetText(),
        ryFromWx(wxGetOsDescription()).GetText(), mSettings.GetNumber(Key::InstallId),
        mSettings.GetFlag(Key::ConnectAtStart));
    mVPN->SetServer(mSettings.GetText(Key::Server).GetText(), mSettings.GetNumber(Key::Port));
    mVPN->SetTls(mSettings.GetFingerprint().GetText(), mSettings.GetText(Key::CaFile).GetText());
    // Pairs each tunnel tool with the settings key holding its command line.
    const std::pair<TunnelPlan::Tool, Key> tools[] = {
        {TunnelPlan::Tool::kSsh, Key::ToolSsh},
        {TunnelPlan::Tool::kFileCopy, Key::ToolFileCopy},
        {TunnelPlan::Tool::kBrowser, Key::ToolBrowser},
        {TunnelPlan::Tool::kLoginDesktop, Key::ToolVnc},
    };
    for (const auto& tool : tools)
        mVPN->SetToolCommand(tool.first, mSettings.GetText(tool.second).GetText());
    mVPN->SetDialogHandler(this);
    mVPN->SetProgramDirectory(mProgramDirectory.GetText());
    ryString journal = LoginFiles::StateFolder();
    // The journal is set only when the state folder exists or can be made; otherwise the worker
    // runs without one.
    if (LoginFiles::MakePrivateFolder(journal)) {
        journal.Append("support-journal.jsonl");
        mVPN->SetJournal(journal.GetText());
    }
    mVPN->Start();

    mAdmin = std::make_unique<LoginAdmin>(mRemoteMode);
    mAdmin->SetDiscovery(mSettings.GetText(Key::DiscoverAddress).GetText(),
                         mSettings.GetNumber(Key::DiscoverPort),
                         mSettings.GetNumber(Key::DiscoverAnswerPort));
    mAdmin->SetDialogHandler(this);
    // mProgramDirectory equals the executable's folder only when LoginApp found the program not
    // installed. For an installed program it is the data folder, so the comparison below turns
    // self-update off.
    mAdmin->SetProgramDirectory(mProgramDirectory.GetText());
    // The program replaces itself only where it runs from, and may write.
    mAdmin->SetSelfUpdate(mProgramDirectory ==
                          LoginApp::ProgramDirectory(wxStandardPaths::Get().GetExecutablePath()));
    mAdmin->Start();
}

void LoginDlg::ChooseFirstPanel() {
    // Remote mode always starts at the remote login. A shop searches for its register when
    // auto-search is on, otherwise shows the local login with the settings button.
    if (mRemoteMode)
        ShowRemoteLogin();
    else if (mSettings.GetFlag(Key::AutoSearch))
        StartDiscover();
    else
        ShowLocalLogin(true);
}

void LoginDlg::AddLogo(wxPanel* panel, wxSizer* sizer) {
    // The logo bitmap is looked up in the cache by name.
    wxBitmap* logo =
        ryBitmapCache::GetInstance()->GetBitmap("morvana_login_xpm", LoginImages::Logo());
    sizer->Add(new wxStaticBitmap(panel, wxID_ANY, *logo), 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM,
               5);
}

void LoginDlg::AddLabel(wxPanel* panel, wxFlexGridSizer* grid, const char* text) {
    grid->Add(new wxStaticText(panel, wxID_ANY, ryToWx(text)), 0, wxALIGN_CENTER_VERTICAL | wxALL,
              5);
}

wxButton* LoginDlg::AddButton(wxPanel* panel, wxSizer* sizer, wxWindowID id, const char* label,
                              int flags) {
    // The list panel's eight buttons share 700 pixels: they take the width of their labels.
    long style = panel == mListPanel ? wxBU_EXACTFIT : 0;
    auto* button = new wxButton(panel, id, ryToWx(label), wxDefaultPosition, wxDefaultSize,
                                style); // owned by the panel
    sizer->Add(button, 0, flags, 5);
    return button;
}

wxPanel* LoginDlg::BuildMessagePanel() {
    mMessagePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                "messagepanel");
    // One column; row 1, the message text, takes the extra height.
    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(1);
    AddLogo(mMessagePanel, grid);

    mMessageText = new wxTextCtrl(
        mMessagePanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 100),
        wxTE_MULTILINE | wxTE_READONLY | wxTE_CENTRE | wxTE_NO_VSCROLL | wxBORDER_NONE,
        wxDefaultValidator, "message");
    // The read-only text gets the dialog's background so that it reads as a label.
    mMessageText->SetBackgroundColour(GetBackgroundColour());
    grid->Add(mMessageText, 1, wxEXPAND | wxALL, 10);

    mProgressText =
        new wxTextCtrl(mMessagePanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                       wxTE_READONLY | wxTE_CENTRE, wxDefaultValidator, "progresstext");
    mProgressText->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    grid->Add(mProgressText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    mProgressGauge = new wxGauge(mMessagePanel, wxID_ANY, 100, wxDefaultPosition, wxSize(200, -1),
                                 wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "progress");
    grid->Add(mProgressGauge, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Both progress controls start hidden; this file shows neither of them.
    mProgressText->Hide();
    mProgressGauge->Hide();

    mMessageButton =
        AddButton(mMessagePanel, grid, wxID_CANCEL, LoginTexts::kCancel, wxALIGN_RIGHT | wxALL);
    mMessagePanel->SetSizer(grid);
    return mMessagePanel;
}

// The grid is handed back through the reference for the caller to fill and attach; the panel is a
// child of the dialog.
wxPanel* LoginDlg::NewPanel(const char* name, wxFlexGridSizer*& grid) {
    auto* panel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, name);
    grid = new wxFlexGridSizer(1, 0, 0); // owned by the panel once attached
    grid->AddGrowableCol(0);
    return panel;
}

// Lays out label and field pairs in two columns, with the checkbox in the right column below them.
// The created controls are written back through the pointers held in fields.
wxSizer* LoginDlg::AddLoginFields(wxPanel* panel, const LoginFields& fields) {
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    AddLabel(panel, grid, fields.nameLabel);
    *fields.nameField =
        new wxTextCtrl(panel, wxID_ANY, ryToWx(fields.name.GetText()), wxDefaultPosition,
                       wxSize(kFieldWidth, -1), 0, fields.nameValidator, fields.nameWindow);
    grid->Add(*fields.nameField, 1, wxEXPAND | wxALL, 5);
    AddLabel(panel, grid, fields.secretLabel);
    *fields.secretField = new wxTextCtrl(panel, wxID_ANY, ryToWx(fields.secret.GetText()),
                                         wxDefaultPosition, wxSize(kFieldWidth, -1), wxTE_PASSWORD,
                                         wxDefaultValidator, fields.secretWindow);
    grid->Add(*fields.secretField, 1, wxEXPAND | wxALL, 5);
    // The empty cell in the label column keeps the checkbox under the fields.
    grid->AddSpacer(0);
    *fields.keep = new wxCheckBox(panel, wxID_ANY, fields.keepLabel, wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, fields.keepWindow);
    (*fields.keep)->SetValue(fields.saved);
    grid->Add(*fields.keep, 0, wxALL, 5);
    return grid;
}

wxPanel* LoginDlg::BuildRemoteLoginPanel() {
    wxFlexGridSizer* grid = nullptr;
    mRemotePanel = NewPanel("remotepanel", grid);
    AddLogo(mRemotePanel, grid);
    // Only remote mode shows the panel: the shop's program leaves the keyring alone.
    using Place = RemotePasswordStore::Place;
    ryString password;
    // Outside remote mode the store is not read: the password stays empty and the checkbox
    // unchecked.
    Place place = mRemoteMode ? mPasswords->Load(password) : Place::kNone;
    LoginFields fields{"Benutzer",
                       "user",
                       mSettings.GetText(Key::User),
                       wxDefaultValidator,
                       "Passwort",
                       "password",
                       password,
                       place != Place::kNone,
                       "Passwort speichern",
                       "savepassword",
                       &mUserField,
                       &mPasswordField,
                       &mSavePassword};
    grid->Add(AddLoginFields(mRemotePanel, fields), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    // Once the text field holds the password, both the local string and fields.secret are wiped.
    PasswordKeyring::Wipe(password);
    PasswordKeyring::Wipe(fields.secret);
    if (mRemoteMode)
        ShowPasswordPlace();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    mRemoteLoginButton =
        AddButton(mRemotePanel, buttons, kIdRemoteLogin, LoginTexts::kLogin, wxALL);
    AddButton(mRemotePanel, buttons, wxID_CANCEL, LoginTexts::kQuit, wxALL);
    grid->Add(buttons, 0, wxALIGN_RIGHT);
    mRemotePanel->SetSizer(grid);
    return mRemotePanel;
}

wxPanel* LoginDlg::BuildListPanel() {
    mListPanel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "listpanel");
    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(1);

    auto* search = new wxFlexGridSizer(5, 0, 0);
    search->AddGrowableCol(1);
    mSearchLabel = new wxStaticText(mListPanel, wxID_ANY, "Suche");
    search->Add(mSearchLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Enter comes to the field (OnSearchEnter) instead of pressing "Verbinden".
    mSearchField = new wxTextCtrl(mListPanel, kIdSearch, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxTE_PROCESS_ENTER, wxDefaultValidator, "search");
    search->Add(mSearchField, 1, wxEXPAND | wxALL, 5);
    // A fixed width: long installation names would take the search field's room.
    mRecent = new wxChoice(mListPanel, kIdRecent, wxDefaultPosition, wxSize(kRecentWidth, -1), 0,
                           nullptr, 0, wxDefaultValidator, "recent");
    search->Add(mRecent, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mOnlyOnline = new wxCheckBox(mListPanel, kIdOnlyOnline, "Nur Online", wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "onlyonline");
    // Only installations that are online are listed at first.
    mOnlyOnline->SetValue(true);
    search->Add(mOnlyOnline, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mFavouritesOnly = new wxCheckBox(mListPanel, kIdFavouritesOnly, "Favoriten", wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "favouritesonly");
    search->Add(mFavouritesOnly, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    ShowRecent();
    grid->Add(search, 0, wxEXPAND);

    mList = new wxListCtrl(mListPanel, kIdList, wxDefaultPosition, wxSize(-1, 200),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    grid->Add(mList, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    AddButton(mListPanel, buttons, wxID_REFRESH, "Aktualisieren", wxALL);
    ryString label;
    // The connections button starts with a count of 0.
    label.Format(LoginTexts::kConnectionsButton, 0);
    mConnectionsButton = AddButton(mListPanel, buttons, kIdConnections, label.GetText(), wxALL);
    // Only remote mode shows the connections button.
    mConnectionsButton->Show(mRemoteMode);
    buttons->AddStretchSpacer();
    mLoginsButton = AddButton(mListPanel, buttons, kIdLoginInst, "Logins", wxALL);
    mSshButton = AddButton(mListPanel, buttons, kIdSsh, "SSH", wxALL);
    mWinScpButton = AddButton(mListPanel, buttons, kIdWinScp, "WinSCP", wxALL);
    mBrowserButton = AddButton(mListPanel, buttons, kIdBrowser, "Browser", wxALL);
    mAdminButton = AddButton(mListPanel, buttons, kIdAdmin, "Verwalten", wxALL);
    mConnectButton = AddButton(mListPanel, buttons, kIdConnect, "Verbinden", wxALL);
    AddButton(mListPanel, buttons, wxID_CANCEL, LoginTexts::kQuit, wxALL);
    // The administration buttons start hidden; ShowLists shows them when mIsAdmin is set.
    for (wxButton* button :
         {mLoginsButton, mSshButton, mWinScpButton, mBrowserButton, mAdminButton})
        button->Hide();
    grid->Add(buttons, 0, wxEXPAND);
    mListPanel->SetSizer(grid);
    return mListPanel;
}

wxPanel* LoginDlg::BuildLocalLoginPanel() {
    wxFlexGridSizer* grid = nullptr;
    mLocalPanel = NewPanel("localpanel", grid);
    AddLogo(mLocalPanel, grid);
    // GetSecret sets saved, which decides whether "save PIN" starts checked.
    bool saved = false;
    ryString pin = mSettings.GetSecret(Key::Pin, saved);
    // The employee field accepts digits only, through the numeric text validator.
    LoginFields fields{"Mitarbeiter/in",
                       "mitarbnr",
                       mSettings.GetText(Key::Employee),
                       wxTextValidator(wxFILTER_NUMERIC),
                       "PIN-Nummer",
                       "pin",
                       pin,
                       saved,
                       "PIN speichern",
                       "savepin",
                       &mEmployeeField,
                       &mPinField,
                       &mSavePin};
    grid->Add(AddLoginFields(mLocalPanel, fields), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* buttons = new wxFlexGridSizer(3, 0, 0);
    buttons->AddGrowableCol(1);
    // The first column holds "Einstellungen" in the shop, "Zurück" to the list in remote mode.
    auto* first = new wxBoxSizer(wxHORIZONTAL);
    mSetupButton = AddButton(mLocalPanel, first, wxID_SETUP, "Einstellungen", wxALL);
    mBackButton = AddButton(mLocalPanel, first, kIdBack, LoginTexts::kBack, wxALL);
    mBackButton->Show(mRemoteMode);
    buttons->Add(first);
    mLocalLoginButton =
        AddButton(mLocalPanel, buttons, wxID_OK, LoginTexts::kLogin, wxALIGN_RIGHT | wxALL);
    AddButton(mLocalPanel, buttons, wxID_CANCEL, LoginTexts::kQuit, wxALL);
    grid->Add(buttons, 0, wxEXPAND);
    mLocalPanel->SetSizer(grid);
    // In shop mode the login button is the default at once. ShowLocalLogin sets it again each time
    // the panel appears.
    if (!mRemoteMode) {
        mLocalLoginButton->SetDefault();
        SetDefaultItem(mLocalLoginButton);
    }
    return mLocalPanel;
}

void LoginDlg::ShowPasswordPlace() {
    mSavePassword->SetToolTip(ryToWx(RemotePasswordStore::Sentence(mPasswords->Describe())));
}

// Hides every other panel before showing the requested one, so exactly one of the four is visible.
void LoginDlg::ShowOnly(wxPanel* panel) {
    for (wxPanel* each : {mMessagePanel, mRemotePanel, mListPanel, mLocalPanel})
        if (each != panel)
            each->Hide();
    panel->Show();
    // A panel the user acts on ends any wait.
    if (panel != mMessagePanel)
        mWaitOrigin = Origin::None;
    // mRefits starts again from 0 for each panel shown.
    mRefits = 0;
}

void LoginDlg::ShowLocalLogin(bool showSetup) {
    Log(1, "LoginDlg::ShowLocalLogin");
    ShowOnly(mLocalPanel);
    // The settings button is shown only when the caller asks for it; the back button only in
    // remote mode.
    mSetupButton->Show(showSetup);
    mBackButton->Show(mRemoteMode);
    // The next person must not find the last one's PIN in the field.
    if (!mSavePin->GetValue())
        mPinField->Clear();
    mLocalLoginButton->SetDefault();
    SetDefaultItem(mLocalLoginButton);
    mLocalLoginButton->SetFocus();
    FitPanel(mLocalPanel);
}

void LoginDlg::ShowRemoteLogin() {
    Log(1, "LoginDlg::ShowRemoteLogin");
    ShowOnly(mRemotePanel);
    mRemoteLoginButton->SetDefault();
    SetDefaultItem(mRemoteLoginButton);
    // The user name is asked first, or the password when the name is known.
    (mUserField->IsEmpty() ? mUserField : mPasswordField)->SetFocus();
    Layout();
}

void LoginDlg::ShowMessage(const char* text, bool error) {
    ShowOnly(mMessagePanel);
    // An error text is turned into a sentence plus optional details. A null text keeps the message
    // already shown and only changes the button and the error state.
    if (text && error) {
        ryString sentence, details;
        UserMessage::Explain(ryString(text), sentence, details);
        if (!details.IsEmpty())
            sentence.AppendFormat("\n\nDetails: %s", details.GetText());
        mMessageText->SetValue(ryToWx(sentence.GetText()));
    } else if (text) {
        mMessageText->SetValue(ryToWx(text));
    }
    // An error ends any wait; the button then reads "back" instead of "cancel".
    if (error)
        mWaitOrigin = Origin::None;
    mMessageIsError = error;
    mMessageButton->SetLabel(ryToWx(error ? LoginTexts::kBack : LoginTexts::kCancel));
    FitPanel(mMessagePanel);
}

void LoginDlg::FitPanel(wxPanel* panel) {
    panel->Layout();
    // During construction the main sizer is not yet attached, so Fit is skipped and only the
    // layout runs.
    if (GetSizer())
        Fit();
    Layout();
}

void LoginDlg::ShowProgress(int64_t total, int64_t done) {
    // With total 200 and done 50 the percent is 25; a total of 0 or less shows 0 rather than
    // dividing by zero.
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    ryString doneText, totalText, text;
    doneText.FormatNumber(done);
    totalText.FormatNumber(total);
    text.Format("%s/%s (%d%%)", doneText.GetText(), totalText.GetText(), percent);
    wxString shown = ryToWx(text.GetText());
    mProgressText->SetValue(shown);
    // Large files need more than the usual 150 pixels for their counts.
    int width = std::max(kProgressWidth, mProgressText->GetTextExtent(shown).x + 24);
    if (width != mProgressText->GetMinSize().x) {
        mProgressText->SetMinSize(wxSize(width, -1));
        FitPanel(mMessagePanel);
    }
    // Clamped to the gauge's range 0 to 100, for instance when done exceeds total.
    mProgressGauge->SetValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

void LoginDlg::ShowLists() {
    Log(1, "LoginDlg::ShowLists");
    ShowOnly(mListPanel);
    mListPanel->SetFocus();
    mConnectButton->SetDefault();
    SetDefaultItem(mConnectButton);
    for (wxButton* button :
         {mAdminButton, mLoginsButton, mSshButton, mWinScpButton, mBrowserButton})
        button->Show(mIsAdmin);
    // When HasRegisterRows is true the whole search row is hidden.
    bool searchRow = !HasRegisterRows();
    mSearchLabel->Show(searchRow);
    mSearchField->Show(searchRow);
    mOnlyOnline->Show(searchRow);
    // Logins are neither favourites nor used lately.
    bool installationsRow = searchRow && mListMode == ListMode::Installations;
    mFavouritesOnly->Show(installationsRow);
    mRecent->Show(installationsRow);
    mListPanel->Layout();
    if (mRemoteMode && mInstallName.IsEmpty())
        SetTitle(mStartTitle);
    // The list view always opens at 700 by 500 pixels, centred on the screen.
    SetSize(700, 500);
    CentreOnScreen();
    Layout();
}

void LoginDlg::StartDiscover() {
    // Discovery runs only for a shop with auto-search on; anywhere else this call does nothing.
    if (mRemoteMode || !mSettings.GetFlag(Key::AutoSearch))
        return;
    ShowMessage(LoginTexts::kSearching, false);
    ryString id = mSettings.GetText(Key::SearchId);
    // The id is made once, host name plus a time-seeded random number, and stored so that later
    // searches reuse it.
    if (id.IsEmpty()) {
        std::minstd_rand random(static_cast<unsigned>(time(nullptr)));
        id.Format("%s_%u", rySockBase::GetLocalHostname().GetText(),
                  static_cast<unsigned>(random()));
        mSettings.SetText(Key::SearchId, id.GetText());
    }
    ryMessage discover(ryString("discover"));
    discover.SetField("id", id);
    // The admin worker carries out the search; this panel only shows the searching message.
    mAdmin->PostMessage(discover);
}
