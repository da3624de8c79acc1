// LoginDlg: the workers' GUI messages and the lists of installations, logins and main
// registers. The remote server's lists come decoded, sorted and filtered from RemoteLists;
// here they are only shown.
#include "ConnectionsView.h"
#include "LoginDlg.h"
#include "LoginInstance.h"
#include "LoginTexts.h"
#include "LoginVpn.h"
#include "SessionTexts.h"
#include "ryException.h"
#include "ryGUIMessage.h"
#include "ryWxText.h"
#include "ryXmlHelper.h"

#include <ctime>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

namespace {

using Key = LoginSettings::Key;
using Installation = RemoteLists::Installation;

// Columns are put at the index given, so callers add them from 0 upwards after a ClearAll; the
// header text goes through ryToWx.
void AddColumn(wxListCtrl* list, int column, const char* title, int width,
               wxListColumnFormat format = wxLIST_FORMAT_LEFT) {
    list->InsertColumn(column, ryToWx(title), format, width);
}

// Sets the text of one column of a line that AddLine already made; column 0 is the line's name and
// is not set this way.
void SetCell(wxListCtrl* list, long line, int column, const char* text) {
    list->SetItem(line, column, ryToWx(text));
}

// A new last line named name, which stands for the row with that id.
long AddLine(wxListCtrl* list, const wxString& name, int id) {
    // The item data holds the row's id, not its place in the list: SelectedInstallation,
    // SelectedLogin, OnFavourite and SelectInstallation read it back to find the row.
    long line = list->InsertItem(list->GetItemCount(), name);
    list->SetItemData(line, id);
    return line;
}

// The same for a name held as an ryString.
long AddLine(wxListCtrl* list, const ryString& name, int id) {
    return AddLine(list, ryToWx(name.GetText()), id);
}

// The status column of an installation that was seen.
ryString StatusText(const Installation& row) {
    // An online row shows kOnline; any other shows kOfflineSince followed by its lastSeen time,
    // formatted.
    if (row.online)
        return ryString(LoginTexts::kOnline);
    ryString when;
    when.FormatDateTime(row.lastSeen);
    ryString status(LoginTexts::kOfflineSince);
    status.Append(when);
    return status;
}

// The address shown for an installation: the public address for "192.168.0." ones, which
// are the remote server's own network.
const ryString& ShownAddress(const ryString& address, const ryString& publicAddress) {
    return address.CompareN("192.168.0.", 10) == 0 ? publicAddress : address;
}

} // namespace

// A ryEVT_GUI_MESSAGE event that is not a ryGUIMessage is dropped. An exception from any handler
// ends in an error box instead of leaving the event loop.
void LoginDlg::OnMessage(wxCommandEvent& event) {
    auto* message = dynamic_cast<ryGUIMessage*>(&event);
    if (!message)
        return;
    try {
        HandleMessage(*message);
    } catch (const ryException& e) {
        ShowException(e, "LoginDlg::OnMessage");
    }
}

// Dispatches on the message's name; a name not listed here is ignored without a word.
void LoginDlg::HandleMessage(const ryMessage& message) {
    const ryString& name = message.GetName();
    if (name == "login") {
        OnLoginReply(message);
    } else if (name == "getinstallations") {
        FillInstallations(message);
    } else if (name == "getlogins") {
        FillLogins(message);
    } else if (name == "connected") {
        // The register that the worker reached is remembered, so LoginRegister gives it to the
        // next local login instead of the configured one.
        mFoundRegister = RegisterAddress{message.GetField("masterserver"),
                                         message.GetField("masterport").ToInt()};
        ShowLocalLogin(false);
    } else if (name == "adminstarted") {
        OnAdminStarted(message);
    } else if (name == "close") {
        Close();
    } else if (name == "admindied") {
        OnAdminDied(message);
    } else if (name == "progress") {
        OnProgress(message);
    } else if (name == "progressend") {
        // The progress line and gauge go, and the message panel shrinks to what is left.
        mProgressText->Hide();
        mProgressGauge->Hide();
        FitPanel(mMessagePanel);
    } else if (name == "error") {
        OnError(message);
    } else if (name == "toolstarted") {
        OnToolStarted(message);
    } else if (name == "connections") {
        OnConnectionsReport(message);
    } else if (name == "showlogin") {
        ShowLocalLogin(!mRemoteMode);
    } else if (name == "discover") {
        OnRegistersFound(message);
    } else if (name == "connect_error") {
        ShowMessage(SessionTexts::kNoAnswer, true);
    } else if (name == "discover_error") {
        // A search that could not run names its reason; one that found nothing says so.
        const ryString& reason = message.GetField("text");
        ShowMessage(reason.IsEmpty() ? LoginTexts::kNotFound : reason.GetText(), true);
    } else if (name == "login_data") {
        OnLoginData(message);
    } else if (name == "login_error") {
        ShowMessage(message.GetField("text").GetText(), true);
    }
}

// An iconized window is restored before it is shown, because Show alone would leave it minimised.
void LoginDlg::BringToFront(const char* startupId) {
    if (IsIconized())
        Iconize(false);
    Show();
    // With the launcher's id the window manager treats this as the launched program's window:
    // the startup notification ends and focus-stealing prevention lets it come forward.
    LoginInstance::HandOverStartupId(*this, startupId);
    Raise();
}

// The text names the file being loaded; a message about another file rebuilds the panel with the
// new text.
void LoginDlg::OnProgress(const ryMessage& message) {
    ryString text;
    text.Format(LoginTexts::kLoading, message.GetField("name").GetText());
    // A fast download sends hundreds of these a second: the panel is built and fitted once,
    // then only the counts change, so the window keeps up and answers "Abbrechen" at once.
    bool shown = mMessagePanel->IsShown() && mProgressGauge->IsShown() && !mMessageIsError &&
                 mMessageText->GetValue() == ryToWx(text.GetText());
    if (!shown) {
        mProgressText->Show();
        mProgressGauge->Show();
        ShowMessage(text.GetText(), false);
    }
    // The gauge takes the total size and the bytes read so far.
    ShowProgress(message.GetField("size").ToLong(), message.GetField("read").ToLong());
}

void LoginDlg::OnLoginData(const ryMessage& message) {
    // OnVPNConnect takes the desktop transport of the installation with this id. The setting is
    // written only when it differs from the stored one.
    int installId = message.GetField("inst_id").ToInt();
    mRegisterInstallId = installId;
    if (installId != mSettings.GetNumber(Key::InstallId))
        mSettings.SetNumber(Key::InstallId, installId);
}

void LoginDlg::OnLoginReply(const ryMessage& reply) {
    // Cleared before the check, so a refused login never keeps the admin rights of an earlier one.
    mIsAdmin = false;
    if (reply.GetField("access") != "granted") {
        ShowRefusedLogin(reply);
        return;
    }
    // "J" in either case grants admin rights; anything else, or no field, does not.
    mIsAdmin = reply.GetField("isadmin").EqualsNoCase("J");
    mLoginId = reply.GetField("loginid").ToInt();
    if (mIsAdmin)
        mAdminKey = reply.GetField("key");
    // Cleared until a later "login_data" message names the installation.
    mRegisterInstallId = 0;
    // A user who is not an admin and has exactly one installation connects at once: the click is
    // queued, so it reaches OnVPNConnect after this handler has filled the list. Admins, and
    // anyone with another count, get the lists.
    if (FillInstallations(reply) && !mIsAdmin)
        ClickButton(kIdConnect);
    else
        ShowLists();
}

bool LoginDlg::FillInstallations(const ryMessage& reply) {
    // The reply is taken with the current time.
    mLists.TakeInstallations(reply, time(nullptr));
    ShowInstallations();
    ShowRecent();
    // The count is of every installation taken, not of the lines the filter left on the screen.
    return mLists.InstallationCount() == 1;
}

void LoginDlg::FillLogins(const ryMessage& reply) {
    // The own login id goes with the reply into RemoteLists.
    mLists.TakeLogins(reply, mLoginId);
    ShowLogins();
}

ryString LoginDlg::SearchText() const {
    return ryFromWx(mSearchField->GetValue());
}

void LoginDlg::ShowInstallations() {
    // The list is refilled now, so a pending typing pause would only fill it again.
    mSearchTimer.Stop();
    // ClearAll takes the columns too, which is why each fill adds them again.
    mList->ClearAll();
    AddColumn(mList, 0, "Installation", 200);
    AddColumn(mList, 1, "Status", 180);
    AddColumn(mList, 2, "Adresse", 130);
    AddColumn(mList, 3, "Version", 120);
    // The connection count column exists only for admins, matching the cell set further down.
    if (mIsAdmin)
        AddColumn(mList, 4, "Verbindungen", 50, wxLIST_FORMAT_RIGHT);
    mShownList = ListMode::Installations;

    RemoteLists::Filter filter;
    filter.search = SearchText();
    filter.onlineOnly = mOnlyOnline->GetValue();
    filter.favouritesOnly = mFavouritesOnly->GetValue();
    // Favourites are read from the settings on each fill, so a change made in OnFavourite shows
    // here.
    TakeFavourites();
    mLists.SetTime(time(nullptr));
    ryString publicAddress = mSettings.GetText(Key::PublicAddress);
    bool selected = false;
    for (const Installation* row : mLists.Installations(filter)) {
        long line = AddLine(mList, ShownName(*row), row->id);
        // A row never seen shows only "-" as status, with no address, version or count, and never
        // becomes the selected line.
        if (!row->seen) {
            SetCell(mList, line, 1, "-");
            continue;
        }
        SetCell(mList, line, 1, StatusText(*row).GetText());
        SetCell(mList, line, 2, ShownAddress(row->address, publicAddress).GetText());
        SetCell(mList, line, 3, row->version.GetText());
        if (mIsAdmin) {
            ryString connections;
            connections.Format("%ld", row->connections);
            SetCell(mList, line, 4, connections.GetText());
        }
        // The first line of an installation that was ever seen starts selected.
        if (!selected) {
            // Selected and focused, so that Enter or Connect acts on it without a click.
            mList->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            selected = true;
        }
    }
}

wxString LoginDlg::ShownName(const Installation& row) {
    wxString name = ryToWx(row.name.GetText());
    // Favourites get a star and a space in front of the name.
    return row.favourite ? wxString(L"\u2605 ") + name : name;
}

void LoginDlg::TakeFavourites() {
    // Turned into a set, so a repeated id counts once.
    std::vector<int> ids = mSettings.GetIds(Key::Favourites);
    mLists.SetFavourites(std::set<int>(ids.begin(), ids.end()));
}

void LoginDlg::ShowRecent() {
    // Entry 0 is the "Zuletzt" heading: entry i+1 stands for mRecentIds[i], which OnRecentChosen
    // relies on.
    mRecent->Clear();
    mRecent->Append(ryToWx(LoginTexts::kRecent));
    mRecentIds.clear();
    for (int id : mSettings.GetIds(Key::Recent)) {
        // One the server no longer lists cannot be reached from here.
        if (const Installation* row = mLists.FindInstallation(id)) {
            mRecent->Append(ryToWx(row->name.GetText()));
            mRecentIds.push_back(id);
        }
    }
    mRecent->SetSelection(0);
    // With no reachable recent installation the choice is disabled, leaving only the heading.
    mRecent->Enable(!mRecentIds.empty());
}

void LoginDlg::NoteUsed(const Installation& row) {
    // The settings record the use, and the choice is rebuilt to show the new order.
    mSettings.NoteUsed(row.id);
    ShowRecent();
}

void LoginDlg::SelectLine(long line) {
    // Selects and focuses the line, then scrolls it into view.
    mList->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    mList->EnsureVisible(line);
}

bool LoginDlg::SelectInstallation(int id) {
    // Fails while the logins are chosen, or when the server's list has no such id.
    if (mListMode != ListMode::Installations || !mLists.FindInstallation(id))
        return false;
    long line = mList->FindItem(-1, static_cast<wxUIntPtr>(id));
    // A line hidden by the search or a check box, or a list showing logins, is handled by clearing
    // every filter and refilling: an id that was filtered out then has a line.
    if (line < 0 || mShownList != ListMode::Installations) {
        // ChangeValue: no text event, so no search that would refill the list later.
        mSearchField->ChangeValue(wxEmptyString);
        mOnlyOnline->SetValue(false);
        mFavouritesOnly->SetValue(false);
        ShowInstallations();
        line = mList->FindItem(-1, static_cast<wxUIntPtr>(id));
    }
    // Still no line when the row was never seen and the refill left it out, or when FindItem finds
    // nothing.
    if (line < 0)
        return false;
    SelectLine(line);
    return true;
}

// Logins have no online or favourite filter; only the search text narrows them.
void LoginDlg::ShowLogins() {
    mList->ClearAll();
    AddColumn(mList, 0, "Beschreibung", 160);
    AddColumn(mList, 1, "Adresse", 100);
    AddColumn(mList, 2, "Hostname", 100);
    AddColumn(mList, 3, "Benutzer", 100);
    AddColumn(mList, 4, "Betriebssystem", 220);
    mShownList = ListMode::Logins;
    for (const RemoteLists::Login* row : mLists.Logins(SearchText())) {
        long line = AddLine(mList, row->name, row->id);
        SetCell(mList, line, 1, row->address.GetText());
        SetCell(mList, line, 2, row->hostName.GetText());
        SetCell(mList, line, 3, row->osUser.GetText());
        SetCell(mList, line, 4, row->osDescription.GetText());
    }
}

void LoginDlg::ShowCurrentList() {
    if (mListMode == ListMode::Logins)
        ShowLogins();
    else
        ShowInstallations();
}

void LoginDlg::OnRegistersFound(const ryMessage& message) {
    try {
        // The main registers found by the search take over the list control with their own
        // columns.
        mList->ClearAll();
        AddColumn(mList, 0, "Installation", 200);
        AddColumn(mList, 1, "Id", 130);
        AddColumn(mList, 2, "Adresse", 130);
        mRegisters.Clear();
        // The "insts" field holds the table as XML; each column is then looked up by its name.
        ryXmlHelper::LoadTableFromXml(mRegisters, message.GetField("insts"));
        int32_t register_ = mRegisters.GetIndexByName("kasse");
        int32_t instId = mRegisters.GetIndexByName("instid");
        int32_t server = mRegisters.GetIndexByName("masterserver");
        int32_t port = mRegisters.GetIndexByName("masterport");
        int32_t rows = mRegisters.GetRowCount();
        for (int32_t row = 0; row < rows; ++row) {
            long line =
                mList->InsertItem(row, ryToWx(mRegisters.GetCell(register_, row).GetText()));
            SetCell(mList, line, 1, mRegisters.GetCell(instId, row).GetText());
            SetCell(mList, line, 2, mRegisters.GetCell(server, row).GetText());
            // Here the item data is the row's index in mRegisters, not an id: OnVPNConnect and
            // OnListRightClick read it as such.
            mList->SetItemData(line, row);
        }
        if (rows > 0)
            mList->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        // With several registers the user picks one from the lists; with exactly one it is used at
        // once and the local login shows. With none nothing changes here.
        if (rows > 1) {
            ShowLists();
        } else if (rows == 1) {
            mFoundRegister =
                RegisterAddress{mRegisters.GetCell(server, 0), mRegisters.GetCell(port, 0).ToInt()};
            ShowLocalLogin(true);
        }
    } catch (const ryException& e) {
        // A broken answer leaves the search message; the next search may bring a good one.
        LogException(1, e, "LoginDlg::OnMessage discover");
    }
}

// The first selected line, or -1 when none is selected.
long LoginDlg::SelectedLine() const {
    return mList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

const RemoteLists::Installation* LoginDlg::SelectedInstallation() const {
    long line = SelectedLine();
    // Null when the control shows the other list, since its item data would then be a login's id.
    if (line < 0 || mShownList != ListMode::Installations)
        return nullptr;
    return mLists.FindInstallation(static_cast<int>(mList->GetItemData(line)));
}

const RemoteLists::Login* LoginDlg::SelectedLogin() const {
    long line = SelectedLine();
    if (line < 0 || mShownList != ListMode::Logins)
        return nullptr;
    return mLists.FindLogin(static_cast<int>(mList->GetItemData(line)));
}

void LoginDlg::OnConnectionsReport(const ryMessage& message) {
    // The report is kept, and the button shows how many connections are open.
    mConnections.Take(message);
    ryString label;
    label.Format(LoginTexts::kConnectionsButton, mConnections.GetOpenCount());
    // Label and layout change only when the count changed, so a report with the same count costs
    // no relayout.
    if (mConnectionsButton->GetLabel() != ryToWx(label.GetText())) {
        mConnectionsButton->SetLabel(ryToWx(label.GetText()));
        mListPanel->Layout();
    }
    // An open view is given the same report.
    if (mConnectionsView)
        mConnectionsView->Take(mConnections);
}

void LoginDlg::ShowConnections() {
    // The connections view exists only for support staff working remotely.
    if (!mRemoteMode)
        return;
    if (!mConnectionsView) {
        // The view is made once and kept; its requests go straight to the VPN worker through the
        // pointer captured here.
        LoginVpn* worker = mVPN.get();
        mConnectionsView = new ConnectionsView(
            this, mModals, [worker](const ryMessage& request) { worker->PostMessage(request); });
        mConnectionsView->CentreOnParent();
    }
    // Each press opens the same view again.
    mConnectionsView->Open();
}

void LoginDlg::OnConnections(wxCommandEvent&) {
    ShowConnections();
}
