#pragma once

#include "LoginDlg.h"
#include "SessionTestSupport.h"
#include "ryLog.h"
#include "ryMessage.h"
#include "ryMutex.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/weakref.h>

class wxListCtrl;

// Runs a LoginDlg the way the program does, on a configuration of its own
// ($XDG_CONFIG_HOME in a temporary folder) with its program folder there too. Modal dialogs
// never run a modal loop: message boxes are recorded and answered with OK, other dialogs go
// to Answer. GUI thread (the test thread) only.
class LoginDlgFixture : public testing::Test {
public:
    // Texts of the message boxes shown so far, and the details beneath each ("" for none).
    static std::vector<std::string> sBoxes;
    static std::vector<std::string> sDetails;
    // The answer to questions (boxes with "Ja" and "Nein"): wxID_YES or wxID_NO (default).
    static int sQuestionAnswer;
    // Answers dialogs other than message boxes (settings, browser); default: wxID_CANCEL.
    static std::function<int(wxDialog&)> sAnswer;

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The configuration file before the dialog starts.
    void WriteConfig(const std::string& text) const;
    std::string ConfigText() const;
    std::string ConfigPath() const { return mDir.Path() + "/config/Morvana.ini"; }
    std::string ProgramFolder() const { return mDir.Path() + "/program/"; }
    // Where the log file goes ($XDG_STATE_HOME/Morvana/).
    std::string LogFolder() const { return mDir.Path() + "/state/Morvana/"; }
    // Every log file there, one after the other ("" when there is none).
    std::string ReadLogFiles() const;

    LoginDlg& Open(bool remoteMode);
    LoginDlg& Dialog() { return *mDialog; }
    // Closes the dialog as the close box does and lets the toolkit delete it.
    void CloseDialog();
    // True once the dialog is deleted.
    bool DialogGone();

    // Lets the toolkit work (events, timers, worker messages) until done() holds.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
    static void Pump(int ms);
    bool WaitForPanel(const char* name, int timeoutMs = 20000);

    // "messagepanel", "remotepanel", "listpanel" or "localpanel": the one shown.
    std::string ShownPanel() const;
    template <class T>
    T* Named(const char* name) const {
        return dynamic_cast<T*>(mDialog->FindWindow(name));
    }
    std::string MessageText() const;
    std::string FieldText(const char* name) const;
    void SetField(const char* name, const char* text) const;
    void SetCheck(const char* name, bool on) const;
    // Presses the button with id on the panel that is shown.
    void Click(int id);
    // Whether each button shown on the shown panel lies inside the window's client area.
    std::string ButtonsOutsideTheWindow() const;
    wxWindow* ShownButton(int id) const;
    // Hands message to the dialog as a worker does and lets it be handled.
    void Send(const ryMessage& message);

    wxListCtrl* List() const;
    // Each line as "column 0|column 1|...".
    std::vector<std::string> ListLines() const;
    std::vector<std::string> ListColumns() const;
    long SelectedLine() const;

    TempDir mDir;
    CapturedLog mLog;
    LoginDlg* mDialog = nullptr;
    wxWeakRef<wxDialog> mDialogRef;
};

// A reply of the remote server in its list form: each list joined with 0x08.
std::string JoinList(std::initializer_list<const char*> texts);
