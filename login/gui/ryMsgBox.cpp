/*
 * Builds simple message boxes from a text and style bits, with German button labels. It also
 * offers RunModal, through which an installed hook can answer a dialog instead of a real modal
 * loop. Buttons and the close box end a dialog through Finish with the button's style bit as the
 * code, not a wxID_ value. The printf-style helpers format the text first and show it centred,
 * using the default caption when none is given.
 */
#include "ryMsgBox.h"

#include "ryException.h"
#include "ryWxText.h"

#include <cstdarg>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

ryString sDefaultCaption = "Hinweis";
ryMsgBox::ModalHook sModalHook = nullptr;

struct ButtonKind {
    long styleBit;
    const char* label;
    wxWindowID id;
    bool isDefault;
};

// The row follows this table's order. With wxYES|wxNO the "Ja" button is the default, and an OK
// button is the default whenever present.
const ButtonKind kButtons[] = {
    {wxOK, "OK", wxID_OK, true},
    {wxYES, "Ja", wxID_YES, true},
    {wxNO, "Nein", wxID_NO, false},
    {wxCANCEL, "Abbrechen", wxID_CANCEL, false},
};

int ShowFormatted(wxWindow* parent, const char* caption, long style, const char* fmt,
                  va_list args) {
    ryString text;
    // The argument list is consumed once here; each public helper starts and ends its own.
    text.FormatV(fmt, args, false);
    return ryMsgBox::Show(parent, text.GetText(), caption, style, true);
}

} // namespace

ryMsgBox::ryMsgBox(wxWindow* parent, const char* text, const char* caption, long style,
                   bool centred)
    : wxDialog(parent, wxID_ANY, ryToWx(caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL); // owned by the dialog after SetSizer
    auto* message = new wxStaticText(this, wxID_ANY, ryToWx(text), wxDefaultPosition, wxDefaultSize,
                                     centred ? wxALIGN_CENTRE_HORIZONTAL : 0);
    // A vertical box sizer centres only horizontally; the label itself centres its lines.
    sizer->Add(message, 0, wxALL | (centred ? wxALIGN_CENTER_HORIZONTAL : 0), 10);
    AddButtonRow(*this, *sizer, style);
    SetSizerAndFit(sizer);
    Centre(wxBOTH);
}

void ryMsgBox::AddButtonRow(wxDialog& box, wxSizer& sizer, long style) {
    sizer.Add(new wxStaticLine(&box, wxID_ANY, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL),
              0, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL); // owned by sizer
    for (const ButtonKind& kind : kButtons) {
        if (!(style & kind.styleBit))
            continue;
        auto* button = new wxButton(&box, kind.id, ryToWx(kind.label)); // owned by box
        row->Add(button, 0, wxALL, 5);
        if (kind.isDefault)
            button->SetDefault();
        // Pressing "Nein" therefore returns wxNO, not wxID_NO.
        long code = kind.styleBit;
        box.Bind(
            wxEVT_BUTTON,
            [&box, code](wxCommandEvent&) { ryMsgBox::Finish(box, static_cast<int>(code)); },
            kind.id);
    }
    sizer.Add(row, 0, wxALL | wxALIGN_RIGHT, 5);
    // The close box always reports wxCANCEL, even when the style has no cancel button.
    box.Bind(wxEVT_CLOSE_WINDOW, [&box](wxCloseEvent&) { ryMsgBox::Finish(box, wxCANCEL); });
}

void ryMsgBox::SetDefaultCaption(const char* caption) {
    sDefaultCaption = caption;
}

const ryString& ryMsgBox::GetDefaultCaption() {
    return sDefaultCaption;
}

int ryMsgBox::Show(wxWindow* parent, const char* text, const char* caption, long style,
                   bool centred) {
    // A null caption means the current default, which is "Hinweis" until SetDefaultCaption changes
    // it.
    ryMsgBox box(parent, text, caption ? caption : sDefaultCaption.GetText(), style, centred);
    return RunModal(box);
}

int ryMsgBox::Message(wxWindow* parent, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = ShowFormatted(parent, nullptr, wxOK, fmt, args);
    va_end(args);
    return result;
}

int ryMsgBox::MessageCaption(wxWindow* parent, const char* caption, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = ShowFormatted(parent, caption, wxOK, fmt, args);
    va_end(args);
    return result;
}

int ryMsgBox::MessageStyle(wxWindow* parent, const char* caption, long style, const char* fmt,
                           ...) {
    va_list args;
    va_start(args, fmt);
    int result = ShowFormatted(parent, caption, style, fmt, args);
    va_end(args);
    return result;
}

int ryMsgBox::ShowException(wxWindow* parent, const ryException& e) {
    return Show(parent, e.GetText().GetText(), "Fehler", wxOK, true);
}

void ryMsgBox::SetModalHook(ModalHook hook) {
    sModalHook = hook;
}

void ryMsgBox::Finish(wxDialog& dialog, int code) {
    // The code is set first, so it can be read afterwards even when a hook runs the dialog and it
    // is only hidden.
    dialog.SetReturnCode(code);
    if (dialog.IsModal())
        dialog.EndModal(code);
    else
        dialog.Hide();
}

int ryMsgBox::RunModal(wxDialog& box) {
    // With a hook installed the dialog is never shown, and the hook's answer is the result.
    if (sModalHook)
        return sModalHook(box);
    return box.ShowModal();
}
