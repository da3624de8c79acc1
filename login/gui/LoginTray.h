#pragma once

#include <wx/taskbar.h>

class LoginDlg;

// The program's task-bar icon: keeps the program reachable while the dialog is hidden and
// carries the keep-connection switch. GUI thread only.
class LoginTray : public wxTaskBarIcon {
public:
    enum {
        kIdShow = 10001,
        kIdHide = 10002,
        kIdKeepConnection = 10003,
        kIdQuit = 10004,
        kIdConnections = 10005
    };

    explicit LoginTray(LoginDlg* dialog);

    // A new menu each time; the toolkit deletes it after use.
    wxMenu* CreatePopupMenu() override;

private:
    void OnShow(wxCommandEvent& event);
    void OnHide(wxCommandEvent& event);
    void OnKeepConnection(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnConnections(wxCommandEvent& event);

    LoginDlg* mDialog;

    wxDECLARE_EVENT_TABLE();
};
