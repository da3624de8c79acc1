#pragma once

#include "ryString.h"

#include <wx/dialog.h>

class ryException;
class wxSizer;

// Modal message box with German button labels; the result is wxOK, wxYES, wxNO or wxCANCEL.
// GUI thread only.
class ryMsgBox : public wxDialog {
public:
    // Answers a box instead of its modal loop; gets the finished box, returns its result.
    using ModalHook = int (*)(wxDialog& box);

    ryMsgBox(wxWindow* parent, const char* text, const char* caption, long style, bool centred);

    using wxDialog::Show;
    static void SetDefaultCaption(const char* caption);
    static const ryString& GetDefaultCaption();

    // A null caption means the default caption.
    static int Show(wxWindow* parent, const char* text, const char* caption, long style,
                    bool centred);
    static int Message(wxWindow* parent, const char* fmt, ...) RY_PRINTF(2, 3);
    static int MessageCaption(wxWindow* parent, const char* caption, const char* fmt, ...)
        RY_PRINTF(3, 4);
    static int MessageStyle(wxWindow* parent, const char* caption, long style, const char* fmt, ...)
        RY_PRINTF(4, 5);
    // The full text of e in a box captioned "Fehler".
    static int ShowException(wxWindow* parent, const ryException& e);

    // Null restores the real modal loop.
    static void SetModalHook(ModalHook hook);
    // Shows box modally (or hands it to the hook) and returns its result.
    static int RunModal(wxDialog& box);
    // Ends a dialog that RunModal runs: its modal loop, or (under the hook, without one) hides
    // it; either way the dialog's return code is code.
    static void Finish(wxDialog& dialog, int code);

    // The static line and the button row shared by both boxes.
    static void AddButtonRow(wxDialog& box, wxSizer& sizer, long style);
};
