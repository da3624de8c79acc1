/*
 * Drives a LoginDlg inside a test without any modal loop. SetUp points the XDG config and state
 * folders into the test's temporary folder, installs AnswerModal as the modal hook and makes the
 * captured log the default, and TearDown undoes each of these. Open creates and shows the dialog,
 * and Click, Send and Open each end with Pump so the toolkit handles the resulting events before
 * the test checks anything. The panel and list helpers find the dialog's windows by name or id and
 * turn them into plain strings for assertions. The hook and the tests share only the static
 * members, which SetUp resets for each test.
 */
#include "LoginDlgFixture.h"

#include "GuiTestSupport.h"
#include "ryEventLoop.h"
#include "ryGUIMessage.h"
#include "ryMsgBox.h"
#include "ryWxText.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

// Filled by AnswerModal: a wxMessageDialog adds to both vectors, while ryMsgBox labels go to
// sBoxes only, so the two can differ in length.
std::vector<std::string> LoginDlgFixture::sBoxes;
std::vector<std::string> LoginDlgFixture::sDetails;
// Read only for message dialogs whose style includes wxYES_NO.
int LoginDlgFixture::sQuestionAnswer = wxID_NO;
std::function<int(wxDialog&)> LoginDlgFixture::sAnswer;

namespace {

// Converts toolkit text through ryFromWx so that assertions compare std::string with the program's
// own text constants.
std::string Text(const wxString& text) {
    return ryFromWx(text).GetText();
}

// The modal seam: message boxes are recorded and confirmed, other dialogs answered by the test.
int AnswerModal(wxDialog& dialog) {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
        LoginDlgFixture::sBoxes.push_back(Text(box->GetMessage()));
        LoginDlgFixture::sDetails.push_back(Text(box->GetExtendedMessage()));
        // A yes/no question gets the test's chosen answer, and any other message dialog is
        // confirmed with wxID_OK.
        return (box->GetMessageDialogStyle() & wxYES_NO) ? LoginDlgFixture::sQuestionAnswer
                                                         : wxID_OK;
    }
    // Checked after wxMessageDialog: each wxStaticText child adds one entry, and the box is
    // answered with wxOK.
    if (dynamic_cast<ryMsgBox*>(&dialog)) {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                LoginDlgFixture::sBoxes.push_back(Text(label->GetLabel()));
        return wxOK;
    }
    // Without an answer supplied by the test, every other dialog is cancelled.
    return LoginDlgFixture::sAnswer ? LoginDlgFixture::sAnswer(dialog) : wxID_CANCEL;
}

} // namespace

void LoginDlgFixture::SetUpTestSuite() {
    ryEventLoop::InstallSignals();
}

void LoginDlgFixture::SetUp() {
    // The statics outlive each test, so whatever the hook records or answers is reset before the
    // next test starts.
    sBoxes.clear();
    sDetails.clear();
    sQuestionAnswer = wxID_NO;
    sAnswer = nullptr;
    ryMsgBox::SetModalHook(AnswerModal);
    // The config and program folders must exist before the dialog starts. The state folder is not
    // created here, so ReadLogFiles returns "" until something creates it.
    mkdir((mDir.Path() + "/config").c_str(), 0700);
    mkdir((mDir.Path() + "/program").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (mDir.Path() + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (mDir.Path() + "/state").c_str(), 1);
    mLog.SetMask(1);
    ryLog::SetDefault(&mLog);
}

void LoginDlgFixture::TearDown() {
    // A dialog the test left open is closed while the hook and the captured log are still
    // installed, so nothing shown during shutdown runs a modal loop.
    if (mDialogRef)
        CloseDialog();
    ryLog::SetDefault(nullptr);
    ryMsgBox::SetModalHook(nullptr);
    sAnswer = nullptr;
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
}

// 0600 makes the written configuration readable and writable by its owner only.
void LoginDlgFixture::WriteConfig(const std::string& text) const {
    WriteWholeFile(ConfigPath(), text, 0600);
}

std::string LoginDlgFixture::ReadLogFiles() const {
    std::string text;
    // A missing log folder gives the empty string, not a failure.
    DIR* folder = opendir(LogFolder().c_str());
    if (!folder)
        return text;
    // Entries starting with '.' are skipped, including '.' and '..'. The other files are
    // concatenated in readdir order, which is unspecified.
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            text += ReadWholeFile(LogFolder() + entry->d_name);
    closedir(folder);
    return text;
}

std::string LoginDlgFixture::ConfigText() const {
    return ReadWholeFile(ConfigPath());
}

LoginDlg& LoginDlgFixture::Open(bool remoteMode) {
    // A top-level window: the toolkit deletes it after Destroy (CloseDialog).
    mDialog = new LoginDlg(nullptr, remoteMode, ProgramFolder().c_str(), wxID_ANY, "Morvana Test",
                           wxDefaultPosition, wxDefaultSize,
                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    // The weak reference clears itself when the toolkit deletes the dialog. mDialog is never
    // reset, so only mDialogRef tells whether the dialog still exists.
    mDialogRef = mDialog;
    // As on a desktop with a notification area, unless a test says otherwise.
    mDialog->SetTrayAvailable(true);
    mDialog->Show();
    // Gives the toolkit 20 ms to lay out and show the first panel before the test looks at it.
    Pump(20);
    return *mDialog;
}

void LoginDlgFixture::CloseDialog() {
    // Close(true) forces the close, but the deletion happens later, so the method waits for it.
    if (mDialogRef)
        mDialog->Close(true);
    EXPECT_TRUE(WaitUntil([this] { return DialogGone(); }));
    ryLog::SetDefault(&mLog);
}

bool LoginDlgFixture::DialogGone() {
    // Deferred deletions run during idle processing, so idle is processed before the weak
    // reference is checked.
    wxTheApp->ProcessIdle();
    return !mDialogRef;
}

bool LoginDlgFixture::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    wxStopWatch watch;
    // done() is checked first, so a condition that already holds returns true without pumping.
    // Otherwise each round processes pending events, yields and sleeps 5 ms, and returns false
    // once more than timeoutMs has passed.
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

void LoginDlgFixture::Pump(int ms) {
    wxStopWatch watch;
    // The condition holds after ms; the extra 1000 ms only bounds the wait. Pump(10), for example,
    // takes at least two 5 ms rounds.
    WaitUntil([&watch, ms] { return watch.Time() >= ms; }, ms + 1000);
}

bool LoginDlgFixture::WaitForPanel(const char* name, int timeoutMs) {
    // Compares the whole joined string, so it succeeds only while exactly that one panel is shown.
    return WaitUntil([this, name] { return ShownPanel() == name; }, timeoutMs);
}

std::string LoginDlgFixture::ShownPanel() const {
    std::string shown;
    // Several visible panels are joined with '+', for example "messagepanel+listpanel". No window
    // has such a name, so the FindWindow-based helpers below get nullptr in that case.
    for (const char* name : {"messagepanel", "remotepanel", "listpanel", "localpanel"}) {
        wxWindow* panel = mDialog->FindWindow(name);
        if (panel && panel->IsShown())
            shown += shown.empty() ? name : std::string("+") + name;
    }
    return shown;
}

std::string LoginDlgFixture::MessageText() const {
    return FieldText("message");
}

std::string LoginDlgFixture::FieldText(const char* name) const {
    auto* field = Named<wxTextCtrl>(name);
    // A missing field returns a marker text that names the field and fails the comparison.
    return field ? Text(field->GetValue()) : "<no field " + std::string(name) + ">";
}

void LoginDlgFixture::SetField(const char* name, const char* text) const {
    auto* field = Named<wxTextCtrl>(name);
    // A gtest ASSERT_ failure returns only from this helper, and the calling test carries on.
    ASSERT_NE(field, nullptr) << name;
    field->SetValue(ryToWx(text));
}

void LoginDlgFixture::SetCheck(const char* name, bool on) const {
    auto* box = Named<wxCheckBox>(name);
    ASSERT_NE(box, nullptr) << name;
    box->SetValue(on);
}

wxWindow* LoginDlgFixture::ShownButton(int id) const {
    wxWindow* panel = mDialog->FindWindow(ShownPanel());
    return panel ? panel->FindWindow(id) : nullptr;
}

void LoginDlgFixture::Click(int id) {
    wxWindow* panel = mDialog->FindWindow(ShownPanel());
    ASSERT_NE(panel, nullptr) << "no single panel shown: " << ShownPanel();
    ClickButton(*panel, id);
    // 10 ms lets the click's handlers run before the test checks the result.
    Pump(10);
}

std::string LoginDlgFixture::ButtonsOutsideTheWindow() const {
    wxWindow* panel = mDialog->FindWindow(ShownPanel());
    if (!panel)
        return "no single panel shown: " + ShownPanel();
    // The client area is taken in screen coordinates to match each button's screen rectangle. A
    // button that lies only partly inside counts as outside.
    wxRect client(mDialog->ClientToScreen(wxPoint(0, 0)), mDialog->GetClientSize());
    std::string outside;
    for (wxWindow* child : panel->GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (!button || !button->IsShown())
            continue;
        // Labels are separated by spaces, and the result is "" when every shown button fits.
        if (!client.Contains(button->GetScreenRect()))
            outside += Text(button->GetLabel()) + " ";
    }
    return outside;
}

void LoginDlgFixture::Send(const ryMessage& message) {
    // Uses the same path as a worker, and Pump lets the dialog handle the message before this
    // returns.
    ryGUIMessage::SendMessage(message, mDialog);
    Pump(10);
}

wxListCtrl* LoginDlgFixture::List() const {
    // nullptr when no wxListCtrl has kIdList. The list helpers below call through it, so they need
    // the list to exist.
    return dynamic_cast<wxListCtrl*>(mDialog->FindWindow(LoginDlg::kIdList));
}

std::vector<std::string> LoginDlgFixture::ListLines() const {
    std::vector<std::string> lines;
    wxListCtrl* list = List();
    // Each line's cells are joined with '|': cells "1001" and "Nord" give "1001|Nord".
    for (long line = 0; line < list->GetItemCount(); ++line) {
        std::string text;
        for (int column = 0; column < list->GetColumnCount(); ++column)
            text += (column ? "|" : "") + Text(list->GetItemText(line, column));
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> LoginDlgFixture::ListColumns() const {
    std::vector<std::string> columns;
    wxListCtrl* list = List();
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        wxListItem item;
        // Only the column text is requested, because that is all that is read back.
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, item);
        columns.push_back(Text(item.GetText()));
    }
    return columns;
}

long LoginDlgFixture::SelectedLine() const {
    // Searching from -1 starts at the first line. The result is -1 when no line is selected.
    return List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Puts '\b' between items and none before the first, so {"0","0"} gives "0\b0" and an empty list
// gives "".
std::string JoinList(std::initializer_list<const char*> texts) {
    std::string joined;
    bool first = true;
    for (const char* text : texts) {
        joined += (first ? "" : "\b") + std::string(text);
        first = false;
    }
    return joined;
}
