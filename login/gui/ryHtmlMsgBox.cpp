/*
 * Lays out an HTML page above ryMsgBox's shared button row, whose buttons end the dialog with
 * their style bit.
 */
#include "ryHtmlMsgBox.h"

#include "ryMsgBox.h"
#include "ryWxText.h"

#include <wx/html/htmlwin.h>
#include <wx/sizer.h>

ryHtmlMsgBox::ryHtmlMsgBox(wxWindow* parent, const ryString& html, const char* caption, long style)
    : wxDialog(parent, wxID_ANY, ryToWx(caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER) {
    auto* sizer = new wxFlexGridSizer(1, 0, 0); // owned by the dialog after SetSizer
    sizer->AddGrowableRow(0);
    // One growable cell lets the page take all extra space when the box is resized, and never
    // shrink below 600 by 400.
    sizer->AddGrowableCol(0);
    auto* page = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxHW_SCROLLBAR_AUTO, "htmlWindow");
    page->SetStandardFonts(10, "Arial", wxEmptyString);
    page->SetPage(ryToWx(html.GetText()));
    page->SetMinSize(wxSize(600, 400));
    sizer->Add(page, 1, wxEXPAND | wxALL, 10);
    ryMsgBox::AddButtonRow(*this, *sizer, style);
    SetSizerAndFit(sizer);
    Centre(wxBOTH);
}
