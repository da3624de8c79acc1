/*
 * Builds a two-field form for host and port. Its OK handler checks the host first, then the port,
 * and keeps the dialog open with a hint box and focus on the first bad field. Both buttons end the
 * dialog through ryMsgBox::Finish, so a run driven by a test hook also gets a return code.
 */
#include "StartBrowserDlg.h"

#include "ryMsgBox.h"
#include "ryWxText.h"

#include <cstdlib>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

StartBrowserDlg::StartBrowserDlg(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {
    // Sizers belong to the dialog once set, controls to their parent window.
    auto* top = new wxFlexGridSizer(1);

    auto* fields = new wxFlexGridSizer(2);
    // Only the field column stretches; the labels keep a fixed 80-pixel width so both rows line
    // up.
    fields->AddGrowableCol(1);
    fields->Add(
        new wxStaticText(this, wxID_ANY, ryToWx("Host/IP"), wxDefaultPosition, wxSize(80, -1)), 0,
        wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mHost = new wxTextCtrl(this, wxID_ANY, ryToWx("192.168.2."));
    fields->Add(mHost, 0, wxEXPAND | wxALL, 5);
    fields->Add(new wxStaticText(this, wxID_ANY, ryToWx("Port"), wxDefaultPosition, wxSize(80, -1)),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mPort = new wxTextCtrl(this, wxID_ANY, ryToWx("80"), wxDefaultPosition, wxSize(200, -1));
    fields->Add(mPort, 0, wxEXPAND | wxALL, 5);
    top->Add(fields, 0, wxALIGN_RIGHT);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* start = new wxButton(this, wxID_OK, ryToWx("Start Browser"));
    start->SetDefault();
    buttons->Add(start, 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, ryToWx("Abbrechen")), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_RIGHT);

    SetSizerAndFit(top);
}

ryString StartBrowserDlg::GetHost() const {
    return ryFromWx(mHost->GetValue());
}

long StartBrowserDlg::GetPort() const {
    // Example: "8080" gives 8080, while "abc" or an empty field gives 0, which OnOK treats as no
    // port.
    return std::strtol(ryFromWx(mPort->GetValue()).GetText(), nullptr, 10);
}

void StartBrowserDlg::OnOK(wxCommandEvent&) {
    if (GetHost().IsEmpty()) {
        ryMsgBox::Show(this, "Bitte Host/IP eingeben!", nullptr, wxOK, true);
        mHost->SetFocus();
    } else if (GetPort() == 0) {
        ryMsgBox::Show(this, "Bitte Port eingeben!", nullptr, wxOK, true);
        mPort->SetFocus();
    } else {
        // The hint boxes above run through ryMsgBox::Show, so a test hook answers them too; only
        // this branch ends the dialog.
        ryMsgBox::Finish(*this, wxID_OK);
    }
}

void StartBrowserDlg::OnCancel(wxCommandEvent&) {
    ryMsgBox::Finish(*this, wxID_CANCEL);
}

// The table reads as a list; it stays last so that the formatter leaves the file alone.
// clang-format off
wxBEGIN_EVENT_TABLE(StartBrowserDlg, wxDialog)
    EVT_BUTTON(wxID_OK, StartBrowserDlg::OnOK)
    EVT_BUTTON(wxID_CANCEL, StartBrowserDlg::OnCancel)
wxEND_EVENT_TABLE()
