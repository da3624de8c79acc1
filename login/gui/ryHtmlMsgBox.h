#pragma once

#include "ryString.h"

#include <wx/dialog.h>

// Modal message box showing an HTML page; its user shows it with ryMsgBox::RunModal and gets
// wxOK, wxYES, wxNO or wxCANCEL. GUI thread only.
class ryHtmlMsgBox : public wxDialog {
public:
    ryHtmlMsgBox(wxWindow* parent, const ryString& html, const char* caption, long style);
};
