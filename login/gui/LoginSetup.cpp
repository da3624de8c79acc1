#include "LoginSetup.h"

#include "LoginSettings.h"
#include "ryMsgBox.h"
#include "ryWxText.h"

#include <cstdlib>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

LoginSetup::LoginSetup(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {
    // Sizers belong to the dialog once set, controls to their parent window.
    auto* top = new wxFlexGridSizer(1);
    top->AddGrowableCol(0);

    auto* fields = new wxFlexGridSizer(2);
    fields->AddGrowableCol(1);
    mAuto = new wxCheckBox(this, kIdAuto, ryToWx("Automatische Suche"));
    fields->Add(mAuto, 0, wxEXPAND | wxALL, 5);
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

    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL),
             0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxFlexGridSizer(3);
    buttons->AddGrowableCol(0);
    buttons->Add(new wxButton(this, wxID_DEFAULT, ryToWx("Voreinstellung")), 0, wxALL, 5);
    auto* ok = new wxButton(this, wxID_OK, ryToWx("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, ryToWx("Abbrechen")), 0,
                 wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(buttons, 0, wxEXPAND);

    SetSizerAndFit(top);
}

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

void LoginSetup::GetMaster(ryString& server, int& port) const {
    server = ryFromWx(mServer->GetValue());
    // atoi without its undefined behaviour on overflow: glibc's atoi is this very cast.
    port = static_cast<int>(std::strtol(ryFromWx(mPort->GetValue()).GetText(), nullptr, 10));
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

void LoginSetup::OnOK(wxCommandEvent&) {
    ryMsgBox::Finish(*this, wxID_OK);
}

void LoginSetup::OnCancel(wxCommandEvent&) {
    ryMsgBox::Finish(*this, wxID_CANCEL);
}

void LoginSetup::OnDefaults(wxCommandEvent&) {
    using Key = LoginSettings::Key;
    // The usual main register of a shop; the rest are the settings' own defaults.
    mServer->SetValue(ryToWx("192.168.2.1"));
    mPort->SetValue(ryToWx(LoginSettings::DefaultText(Key::MasterPort)));
    if (mIpAddress)
        mIpAddress->SetValue(ryToWx(LoginSettings::DefaultText(Key::IpAddress)));
    if (mNetmask)
        mNetmask->SetValue(ryToWx(LoginSettings::DefaultText(Key::Netmask)));
    SetAuto(true);
}

void LoginSetup::OnAuto(wxCommandEvent&) {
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
