#pragma once

#include "ryMessage.h"

#include <wx/event.h>

wxDECLARE_EVENT(ryEVT_GUI_MESSAGE, wxCommandEvent);

// A toolkit command event that carries one complete message from a worker to the dialog.
// SendMessage may be called from any thread; the event is handled on the GUI thread.
class ryGUIMessage : public wxCommandEvent, public ryMessage {
public:
    explicit ryGUIMessage(int id = 0);
    ryGUIMessage(const ryMessage& message, int id);

    wxEvent* Clone() const override;

    // Posts a copy of message to handler (nothing when handler is null). The caller keeps
    // message and may change or destroy it at once.
    static void SendMessage(const ryMessage& message, wxEvtHandler* handler);

private:
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(ryGUIMessage);
};
