#pragma once

#include <gtest/gtest.h>
#include <wx/window.h>

// Presses the button with id inside parent as a click does: the button's command event, which
// travels up to the dialog's handlers.
inline void ClickButton(wxWindow& parent, int id) {
    wxWindow* button = parent.FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}
