#pragma once

#include "ryString.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// The settings dialog for the main register: automatic search or a fixed server and port; a
// sentence beneath says where a saved remote password is kept.
// "OK" takes a fixed server and port only when they can work (the rules of LoginSettings);
// otherwise a box says which field is wrong, the focus goes there and the dialog stays open.
// The network controls (adapter, IP address, netmask) are never created; every operation
// skips them. GUI thread only.
class LoginSetup : public wxDialog {
public:
    enum { kIdAuto = 10002 };

    LoginSetup(wxWindow* parent, const wxString& title, long style = wxDEFAULT_DIALOG_STYLE);

    // On disables the server and port fields, off enables them.
    void SetAuto(bool on);
    bool GetAuto() const;
    void SetMaster(const char* server, int port);
    // The server without blanks at its ends; the port is read as atoi reads it (a field
    // without leading digits gives 0; after "OK" it is always a port).
    void GetMaster(ryString& server, int& port) const;
    void SetNetwork(const char* adapter, const char* ipAddress, const char* netmask);
    // All three come back empty while the network controls are absent.
    void GetNetwork(ryString& adapter, ryString& ipAddress, ryString& netmask) const;
    // The sentence on where a saved remote password is kept (RemotePasswordStore::Sentence);
    // empty hides it. The dialog refits.
    void SetPasswordPlace(const char* sentence);
    // The sentence shown, on one line; empty while hidden.
    wxString GetPasswordPlace() const;

private:
    // The sentence for the first field that cannot work, with that field; empty when both can
    // (always with automatic search, which does not use them).
    ryString FindProblem(wxTextCtrl*& field) const;
    ryString FieldText(const wxTextCtrl& field) const;

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnDefaults(wxCommandEvent& event);
    void OnAuto(wxCommandEvent& event);

    wxCheckBox* mAuto = nullptr;
    wxTextCtrl* mServer = nullptr;
    wxTextCtrl* mPort = nullptr;
    wxChoice* mAdapter = nullptr;
    wxTextCtrl* mIpAddress = nullptr;
    wxTextCtrl* mNetmask = nullptr;
    wxStaticText* mPasswordPlace = nullptr;

    wxDECLARE_EVENT_TABLE();
};
