/*
 * Defines the event type and an event that carries a copy of a worker's message, so the message
 * can be posted to the GUI thread and cloned by the toolkit.
 */
#include "ryGUIMessage.h"

wxDEFINE_EVENT(ryEVT_GUI_MESSAGE, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(ryGUIMessage, wxCommandEvent);

ryGUIMessage::ryGUIMessage(int id) : wxCommandEvent(ryEVT_GUI_MESSAGE, id) {}

ryGUIMessage::ryGUIMessage(const ryMessage& message, int id)
    : wxCommandEvent(ryEVT_GUI_MESSAGE, id), ryMessage(message.GetName()) {
    for (const ryField* field : message.GetFields())
        SetField(*field);
}

wxEvent* ryGUIMessage::Clone() const {
    return new ryGUIMessage(*static_cast<const ryMessage*>(this), GetId()); // owned by the toolkit
}

void ryGUIMessage::SendMessage(const ryMessage& message, wxEvtHandler* handler) {
    if (!handler)
        return;
    ryGUIMessage event(message, 0);
    // AddPendingEvent queues a clone made through Clone, so the local event may go out of scope at
    // once.
    handler->AddPendingEvent(event);
}
