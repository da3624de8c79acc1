/*
 * Dialog for the main register's server and port, with an automatic-search checkbox, an optional
 * hidden sentence, and defaults, OK and cancel buttons. SetAuto controls which fields are enabled.
 * GetMaster and FindProblem read the fields with blanks trimmed. OnOK closes with wxID_OK only
 * when FindProblem finds nothing; otherwise it shows the problem and selects the field at fault.
 * The adapter, address and netmask controls are not created in this constructor, so every use
 * checks them for null.
 */
#include "LoginSetup.h"

#include "LoginSettings.h"
#include "ryMsgBox.h"
#include "ryWxText.h"

#include <algorithm>
#include <cstdlib>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

using Key = LoginSettings::Key;

// Shown when automatic search is off and the trimmed server field is empty.
const char* const kNoServer = "Bitte geben Sie bei \"Hauptkasse\" den Namen oder die IP-Adresse "
                              "der Hauptkasse ein,\nz. B. kasse.local oder 192.168.2.1.";
// Shown when LoginSettings rejects the trimmed server name.
const char* const kBadServer =
    "Der Name der Hauptkasse ist ung\xfc"
    "ltig.\nErlaubt sind ein Rechnername aus Buchstaben, Ziffern, Punkten, Binde- und "
    "Unterstrichen\n(z. B. kasse.local) oder eine IP-Adresse (z. B. 192.168.2.1).";
// Filled with the usual port.
const char* const kBadPort = "Der Port muss eine Zahl von 1 bis 65535 sein.\nBitte korrigieren "
                             "Sie die Angabe bei \"Port\" (\xfc"
                             "blich ist %s).";

} // namespace

LoginSetup::LoginSetup(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {
    // Sizers belong to the dialog once set, controls to their parent window.
    auto* top = new wxFlexGridSizer(1);
    // The top sizer is a single column that stretches with the dialog.
    top->AddGrowableCol(0);

    auto* fields = new wxFlexGridSizer(2);
    // Two columns, label and control, where only the control column stretches.
    fields->AddGrowableCol(1);
    mAuto = new wxCheckBox(this, kIdAuto, ryToWx("Automatische Suche"));
    fields->Add(mAuto, 0, wxEXPAND | wxALL, 5);
    // This 10 by 10 spacer fills the checkbox row's second cell, keeping the labels and fields
    // below in their columns.
    fields->Add(10, 10);
    fields->Add(new wxStaticText(this, wxID_ANY, ryToWx("Hauptkasse")), 0,
                wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mServer = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    fields->Add(mServer, 0, wxEXPAND | wxALL, 5);
    fields->Add(new wxStaticText(this, wxID_ANY, ryToWx("Port")), 0,
                wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mPort = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(80, -1));
    fields->Add(mPort, 0, wxEXPAND | wxALL, 5);
    top->Add(fields, 0, wxEXPAND);
    // Hidden until SetPasswordPlace gives it a text.
    mPasswordPlace = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, 0, "passwordplace");
    mPasswordPlace->Hide();
    top->Add(mPasswordPlace, 0, wxEXPAND | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL),
             0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxFlexGridSizer(3);
    // Column 0 stretches, so the defaults button stays left and OK and cancel are pushed right.
    buttons->AddGrowableCol(0);
    buttons->Add(new wxButton(this, wxID_DEFAULT, ryToWx("Voreinstellung")), 0, wxALL, 5);
    auto* ok = new wxButton(this, wxID_OK, ryToWx("OK"));
    // Enter triggers OK, which still goes through the checks in OnOK.
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, ryToWx("Abbrechen")), 0,
                 wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(buttons, 0, wxEXPAND);

    // Sizes the dialog to the sizer's minimum; SetPasswordPlace later reads that minimum width.
    SetSizerAndFit(top);
}

// Turning automatic search off re-enables only the server and port fields; the network controls
// stay as they were.
void LoginSetup::SetAuto(bool on) {
    mAuto->SetValue(on);
    mServer->Enable(!on);
    mPort->Enable(!on);
    if (!on)
        return;
    if (mAdapter)
        mAdapter->Disable();
    if (mIpAddress)
        mIpAddress->Disable();
    if (mNetmask)
        mNetmask->Disable();
}

bool LoginSetup::GetAuto() const {
    return mAuto->GetValue();
}

void LoginSetup::SetMaster(const char* server, int port) {
    mServer->SetValue(ryToWx(server));
    ryString text;
    text.SetInt(port);
    mPort->SetValue(ryToWx(text.GetText()));
}

// strtol skips leading blanks and stops at the first non-digit, so "abc" gives 0 and "80x" gives
// 80.
void LoginSetup::GetMaster(ryString& server, int& port) const {
    server = FieldText(*mServer);
    // atoi without its undefined behaviour on overflow: glibc's atoi is this very cast.
    port = static_cast<int>(std::strtol(ryFromWx(mPort->GetValue()).GetText(), nullptr, 10));
}

ryString LoginSetup::FieldText(const wxTextCtrl& field) const {
    // Blanks at the ends cannot be seen in the field, so they do not count against it.
    ryString text = ryFromWx(field.GetValue());
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// Returns "" without touching field when automatic search is on. Otherwise field points at the
// server field and moves to the port field only for a port problem. Only the first problem found
// is reported.
ryString LoginSetup::FindProblem(wxTextCtrl*& field) const {
    ryString problem;
    if (GetAuto())
        return problem;
    ryString server = FieldText(*mServer);
    field = mServer;
    if (server.IsEmpty())
        problem = kNoServer;
    else if (!LoginSettings::Accepts(Key::MasterServer, server))
        problem = kBadServer;
    else if (!LoginSettings::Accepts(Key::MasterPort, FieldText(*mPort))) {
        field = mPort;
        // The %s receives the default port's text.
        problem.Format(kBadPort, LoginSettings::DefaultText(Key::MasterPort));
    }
    return problem;
}

void LoginSetup::SetNetwork(const char* adapter, const char* ipAddress, const char* netmask) {
    if (mAdapter)
        mAdapter->SetStringSelection(ryToWx(adapter));
    if (mIpAddress)
        mIpAddress->SetValue(ryToWx(ipAddress));
    if (mNetmask)
        mNetmask->SetValue(ryToWx(netmask));
}

void LoginSetup::GetNetwork(ryString& adapter, ryString& ipAddress, ryString& netmask) const {
    adapter = mAdapter ? ryFromWx(mAdapter->GetStringSelection()) : ryString();
    ipAddress = mIpAddress ? ryFromWx(mIpAddress->GetValue()) : ryString();
    netmask = mNetmask ? ryFromWx(mNetmask->GetValue()) : ryString();
}

void LoginSetup::SetPasswordPlace(const char* sentence) {
    // As wide as the fields, or a readable line when they are narrower.
    int width = std::max(GetSizer()->GetMinSize().x - 10, 320);
    mPasswordPlace->SetLabel(ryToWx(sentence));
    mPasswordPlace->Wrap(width);
    // An empty sentence hides the text again.
    mPasswordPlace->Show(*sentence != 0);
    // Recomputes the minimum size, so the dialog grows or shrinks with the wrapped text.
    GetSizer()->SetSizeHints(this);
    Layout();
}

wxString LoginSetup::GetPasswordPlace() const {
    // A hidden text reads as empty, even if a label is still set.
    if (!mPasswordPlace->IsShown())
        return wxString();
    // Without the breaks that wrapping put in place of blanks.
    wxString text = mPasswordPlace->GetLabel();
    // Every newline becomes a blank, including any that were already in the sentence.
    text.Replace("\n", " ");
    return text;
}

void LoginSetup::OnOK(wxCommandEvent&) {
    wxTextCtrl* field = nullptr;
    ryString problem = FindProblem(field);
    if (problem.IsEmpty()) {
        ryMsgBox::Finish(*this, wxID_OK);
        return;
    }
    // field is not null here, because a non-empty problem is only produced after field has been
    // set.
    ryMsgBox::Show(this, problem.GetText(), nullptr, wxOK, true);
    field->SetFocus();
    field->SelectAll();
}

void LoginSetup::OnCancel(wxCommandEvent&) {
    ryMsgBox::Finish(*this, wxID_CANCEL);
}

void LoginSetup::OnDefaults(wxCommandEvent&) {
    // The usual main register of a shop; the rest are the settings' own defaults.
    mServer->SetValue(ryToWx("192.168.2.1"));
    mPort->SetValue(ryToWx(LoginSettings::DefaultText(Key::MasterPort)));
    if (mIpAddress)
        mIpAddress->SetValue(ryToWx(LoginSettings::DefaultText(Key::IpAddress)));
    if (mNetmask)
        mNetmask->SetValue(ryToWx(LoginSettings::DefaultText(Key::Netmask)));
    // Called last, so the filled-in values stay visible but disabled.
    SetAuto(true);
}

void LoginSetup::OnAuto(wxCommandEvent&) {
    // The checkbox already holds its new value when this event arrives.
    SetAuto(mAuto->GetValue());
}

// The table reads as a list; it stays last so that the formatter leaves the file alone.
// clang-format off
wxBEGIN_EVENT_TABLE(LoginSetup, wxDialog)
    EVT_BUTTON(wxID_OK, LoginSetup::OnOK)
    EVT_BUTTON(wxID_CANCEL, LoginSetup::OnCancel)
    EVT_BUTTON(wxID_DEFAULT, LoginSetup::OnDefaults)
    EVT_CHECKBOX(LoginSetup::kIdAuto, LoginSetup::OnAuto)
wxEND_EVENT_TABLE()
