/*
 * Gives the login dialog a task-bar icon whose menu is built afresh from the dialog's state each
 * time it opens, and whose items act on that dialog directly. The dialog must outlive the icon,
 * since every handler dereferences it.
 */
#include "LoginTray.h"

#include "LoginDlg.h"
#include "LoginImages.h"
#include "LoginTexts.h"
#include "ryWxText.h"

#include <wx/icon.h>
#include <wx/menu.h>

LoginTray::LoginTray(LoginDlg* dialog) : mDialog(dialog) {
    SetIcon(wxIcon(LoginImages::TrayIcon()), ryToWx(LoginTexts::kTooltip));
}

wxMenu* LoginTray::CreatePopupMenu() {
    auto* menu = new wxMenu; // the toolkit deletes it after use
    // Only one of show or hide appears, chosen by whether the dialog is visible at the moment the
    // menu opens.
    if (mDialog->IsShown())
        menu->Append(kIdHide, "&Verstecken");
    else
        menu->Append(kIdShow, "&Anzeigen");
    if (mDialog->IsRemoteMode())
        menu->Append(kIdConnections, "Verbin&dungen");
    menu->AppendCheckItem(kIdKeepConnection, "&Verbindung halten");
    // The check mark mirrors the dialog's setting each time the menu is built.
    menu->Check(kIdKeepConnection, mDialog->GetKeepConnection());
    menu->Append(kIdQuit, "&Beenden");
    return menu;
}

void LoginTray::OnShow(wxCommandEvent&) {
    mDialog->BringToFront();
}

void LoginTray::OnHide(wxCommandEvent&) {
    mDialog->Hide();
}

void LoginTray::OnKeepConnection(wxCommandEvent&) {
    // Toggles from the dialog's current value rather than the menu item's state, so the two never
    // drift apart.
    mDialog->SetKeepConnection(!mDialog->GetKeepConnection());
}

void LoginTray::OnConnections(wxCommandEvent&) {
    mDialog->ShowConnections();
}

void LoginTray::OnQuit(wxCommandEvent&) {
    mDialog->Close();
}

// clang-format off
wxBEGIN_EVENT_TABLE(LoginTray, wxTaskBarIcon)
    EVT_MENU(LoginTray::kIdShow, LoginTray::OnShow)
    EVT_MENU(LoginTray::kIdHide, LoginTray::OnHide)
    EVT_MENU(LoginTray::kIdKeepConnection, LoginTray::OnKeepConnection)
    EVT_MENU(LoginTray::kIdQuit, LoginTray::OnQuit)
    EVT_MENU(LoginTray::kIdConnections, LoginTray::OnConnections)
wxEND_EVENT_TABLE()
