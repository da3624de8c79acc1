// LoginDlg: the workers' GUI messages and the lists of installations, logins and main
// registers.
#include "LoginDlg.h"
#include "LoginInstance.h"
#include "LoginTexts.h"
#include "LoginVpn.h"
#include "SessionTexts.h"
#include "ryException.h"
#include "ryGUIMessage.h"
#include "ryGermanCollation.h"
#include "ryStringList.h"
#include "ryWxText.h"
#include "ryXmlHelper.h"

#include <algorithm>
#include <ctime>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

namespace {

// The lists of one reply, split at 0x08; rows are made while every list still has a text.
class ReplyColumns {
public:
    ReplyColumns(const ryMessage& reply, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            mLists.emplace_back();
            const ryString& field = reply.GetField(name);
            if (!field.IsEmpty())
                field.Split(mLists.back(), '\b');
        }
        mRows = mLists.empty() ? 0 : mLists.front().GetCount();
        for (const ryStringList& list : mLists)
            mRows = std::min(mRows, list.GetCount());
    }

    int32_t GetRowCount() const { return mRows; }
    const char* Text(size_t column, int32_t row) const {
        return mLists[column].GetAt(row)->GetText();
    }
    int Int(size_t column, int32_t row) const { return mLists[column].GetAt(row)->ToInt(); }
    long Long(size_t column, int32_t row) const { return mLists[column].GetAt(row)->ToLong(); }

private:
    std::vector<ryStringList> mLists;
    int32_t mRows = 0;
};

void AddColumn(wxListCtrl* list, int column, const char* title, int width,
               wxListColumnFormat format = wxLIST_FORMAT_LEFT) {
    list->InsertColumn(column, ryToWx(title), format, width);
}

void SetCell(wxListCtrl* list, long line, int column, const char* text) {
    list->SetItem(line, column, ryToWx(text));
}

} // namespace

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

void LoginDlg::HandleMessage(const ryMessage& message) {
    const ryString& name = message.GetName();
    if (name == "login") {
        OnLoginReply(message);
    } else if (name == "getinstallations") {
        FillInstallations(message);
    } else if (name == "getlogins") {
        FillLogins(message);
    } else if (name == "connected") {
        mMasterServer = message.GetField("masterserver");
        mMasterPort = message.GetField("masterport").ToInt();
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
        mProgressText->Hide();
        mProgressGauge->Hide();
        FitPanel(mMessagePanel);
    } else if (name == "error") {
        OnError(message);
    } else if (name == "toolstarted") {
        OnToolStarted(message);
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

void LoginDlg::BringToFront(const char* startupId) {
    if (IsIconized())
        Iconize(false);
    Show();
    // With the launcher's id the window manager treats this as the launched program's window:
    // the startup notification ends and focus-stealing prevention lets it come forward.
    LoginInstance::HandOverStartupId(*this, startupId);
    Raise();
}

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
    ShowProgress(message.GetField("size").ToLong(), message.GetField("read").ToLong());
}

void LoginDlg::OnLoginData(const ryMessage& message) {
    int installId = message.GetField("inst_id").ToInt();
    if (installId == mInstallId)
        return;
    mInstallId = installId;
    mSettings.SetNumber(LoginSettings::Key::InstallId, installId);
}

void LoginDlg::OnLoginReply(const ryMessage& reply) {
    mIsAdmin = false;
    if (reply.GetField("access") != "granted") {
        ShowRefusedLogin(reply);
        return;
    }
    mIsAdmin = reply.GetField("isadmin").EqualsNoCase("J");
    mLoginId = reply.GetField("loginid").ToInt();
    if (mIsAdmin)
        mAdminKey = reply.GetField("key");
    mInstallId = 0;
    if (FillInstallations(reply) && !mIsAdmin)
        ClickButton(kIdConnect);
    else
        ShowLists();
}

bool LoginDlg::FillInstallations(const ryMessage& reply) {
    mInstallations.Clear();
    ReplyColumns lists(reply, {"ids", "descs", "states", "ips", "ports", "keys", "masters",
                               "masterports", "ssls", "versions", "conns"});
    for (int32_t row = 0; row < lists.GetRowCount(); ++row)
        mInstallations.AppendPtr(
            new InstData(lists.Int(0, row), lists.Text(1, row), lists.Text(2, row),
                         lists.Text(3, row), lists.Int(4, row), lists.Text(5, row),
                         lists.Text(6, row), lists.Int(7, row), lists.Text(8, row),
                         lists.Text(9, row), lists.Long(10, row)),
            true);
    ShowInstallations();
    return mInstallations.GetCount() == 1;
}

void LoginDlg::FillLogins(const ryMessage& reply) {
    mLogins.Clear();
    ReplyColumns lists(reply, {"ids", "descs", "ips", "hostnames", "osusers", "osdescs"});
    for (int32_t row = 0; row < lists.GetRowCount(); ++row) {
        if (lists.Int(0, row) == mLoginId)
            continue; // the user's own login
        mLogins.AppendPtr(new LoginData(lists.Int(0, row), lists.Text(1, row), lists.Text(2, row),
                                        lists.Text(3, row), lists.Text(4, row), lists.Text(5, row)),
                          true);
    }
    ShowLogins();
}

ryString LoginDlg::SearchText() const {
    return ryFromWx(mSearchField->GetValue());
}

ryString LoginDlg::StatusText(const ryString& state, time_t now, bool& online) {
    time_t seen = static_cast<time_t>(state.ToLong());
    online = now - seen < kOnlineSeconds;
    if (online)
        return ryString(LoginTexts::kOnline);
    ryString when;
    when.FormatDateTime(seen);
    ryString status(LoginTexts::kOfflineSince);
    status.Append(when);
    return status;
}

ryString LoginDlg::ShownAddress(const ryString& address) const {
    return address.CompareN("192.168.0.", 10) == 0 ? mPublicAddress : address;
}

void LoginDlg::ShowInstallations() {
    mSearchTimer.Stop();
    mList->ClearAll();
    AddColumn(mList, 0, "Installation", 200);
    AddColumn(mList, 1, "Status", 180);
    AddColumn(mList, 2, "Adresse", 130);
    AddColumn(mList, 3, "Version", 120);
    if (mIsAdmin)
        AddColumn(mList, 4, "Verbindungen", 50, wxLIST_FORMAT_RIGHT);

    ryString search = SearchText();
    bool onlyOnline = mOnlyOnline->GetValue();
    time_t now = time(nullptr);
    bool selected = false;
    for (InstData* row : mInstallations) {
        if (!ryGermanCollation::Contains(row->mDescription, search))
            continue;
        if (row->mState.IsEmpty()) {
            if (onlyOnline)
                continue;
            long line =
                mList->InsertItem(mList->GetItemCount(), ryToWx(row->mDescription.GetText()));
            SetCell(mList, line, 1, "-");
            mList->SetItemPtrData(line, reinterpret_cast<wxUIntPtr>(row));
            continue;
        }
        bool online = false;
        ryString status = StatusText(row->mState, now, online);
        if (!online && onlyOnline)
            continue;
        long line = mList->InsertItem(mList->GetItemCount(), ryToWx(row->mDescription.GetText()));
        SetCell(mList, line, 1, status.GetText());
        SetCell(mList, line, 2, ShownAddress(row->mAddress).GetText());
        SetCell(mList, line, 3, row->mVersion.GetText());
        if (mIsAdmin) {
            ryString connections;
            connections.Format("%ld", row->mConnections);
            SetCell(mList, line, 4, connections.GetText());
        }
        mList->SetItemPtrData(line, reinterpret_cast<wxUIntPtr>(row));
        if (!selected) {
            mList->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            selected = true;
        }
    }
}

void LoginDlg::ShowLogins() {
    mList->ClearAll();
    AddColumn(mList, 0, "Beschreibung", 160);
    AddColumn(mList, 1, "Adresse", 100);
    AddColumn(mList, 2, "Hostname", 100);
    AddColumn(mList, 3, "Benutzer", 100);
    AddColumn(mList, 4, "Betriebssystem", 220);
    ryString search = SearchText();
    for (LoginData* row : mLogins) {
        if (!ryGermanCollation::Contains(row->mDescription, search))
            continue;
        long line = mList->InsertItem(mList->GetItemCount(), ryToWx(row->mDescription.GetText()));
        SetCell(mList, line, 1, row->mAddress.GetText());
        SetCell(mList, line, 2, row->mHostName.GetText());
        SetCell(mList, line, 3, row->mOsUser.GetText());
        SetCell(mList, line, 4, row->mOsDescription.GetText());
        mList->SetItemPtrData(line, reinterpret_cast<wxUIntPtr>(row));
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
        mList->ClearAll();
        AddColumn(mList, 0, "Installation", 200);
        AddColumn(mList, 1, "Id", 130);
        AddColumn(mList, 2, "Adresse", 130);
        mRegisters.Clear();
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
            mList->SetItemData(line, row);
        }
        if (rows > 0)
            mList->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        if (rows > 1) {
            ShowLists();
        } else if (rows == 1) {
            mMasterServer = mRegisters.GetCell(server, 0);
            mMasterPort = mRegisters.GetCell(port, 0).ToInt();
            ShowLocalLogin(true);
        }
    } catch (const ryException& e) {
        // A broken answer leaves the search message; the next search may bring a good one.
        LogException(1, e, "LoginDlg::OnMessage discover");
    }
}

long LoginDlg::SelectedLine() const {
    return mList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

namespace {

// The row a list line refers to, when it is still one of rows.
template <class T>
T* FindRow(const rySortList<T>& rows, wxUIntPtr data) {
    for (T* row : rows)
        if (reinterpret_cast<wxUIntPtr>(row) == data)
            return row;
    return nullptr;
}

} // namespace

InstData* LoginDlg::SelectedInstallation() const {
    long line = SelectedLine();
    return line < 0 ? nullptr : FindRow(mInstallations, mList->GetItemData(line));
}

LoginData* LoginDlg::SelectedLogin() const {
    long line = SelectedLine();
    return line < 0 ? nullptr : FindRow(mLogins, mList->GetItemData(line));
}
