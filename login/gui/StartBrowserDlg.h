#pragma once

#include "ryString.h"

#include <wx/dialog.h>

class wxTextCtrl;

// Asks for the host and port a browser should reach through a tunnel. "Start Browser" ends the
// dialog only with a host and a port other than 0. GUI thread only.
class StartBrowserDlg : public wxDialog {
public:
    StartBrowserDlg(wxWindow* parent, const wxString& title, long style = wxDEFAULT_DIALOG_STYLE);

    ryString GetHost() const;
    // Read as strtol reads it: leading blanks and a sign allowed, 0 without leading digits.
    long GetPort() const;

private:
    void OnOK(wxCommandEvent& event);
    // The toolkit's own cancel leaves no return code when a test hook runs the dialog.
    void OnCancel(wxCommandEvent& event);

    wxTextCtrl* mHost = nullptr;
    wxTextCtrl* mPort = nullptr;

    wxDECLARE_EVENT_TABLE();
};
