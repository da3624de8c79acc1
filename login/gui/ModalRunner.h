#pragma once

#include <vector>

class wxDialog;
class wxWindow;

// Runs the modal dialogs of one window, message boxes and dialogs alike. Each goes through
// ryMsgBox::RunModal, the seam where tests answer instead of a modal loop, so a handler shows
// a dialog and goes on with its answer without ever turning the event loop itself.
// A close of the window that comes while a dialog runs (a worker's "close", the task-bar
// menu's "Beenden") must not take the window away under the handler waiting for the dialog:
// PostponeClose ends the innermost dialog with wxID_CANCEL, each outer one ends the same way
// once the inner has returned, and the window is closed after the outermost has returned.
// GUI thread only.
class ModalRunner {
public:
    // window: parents the boxes and is closed after a postponed close; it owns the runner.
    explicit ModalRunner(wxWindow& window) : mWindow(window) {}
    ModalRunner(const ModalRunner&) = delete;
    ModalRunner& operator=(const ModalRunner&) = delete;

    // Shows dialog modally: its result, or wxID_CANCEL when a close came meanwhile.
    int Run(wxDialog& dialog);
    // The "Fehler" box: the German sentence for text, and a technical text beneath as the
    // details (UserMessage).
    void ShowError(const char* text);
    // A question with "Ja" and "Nein" ("Nein" the default): true for "Ja".
    bool Ask(const char* question);

    // For the window's close handler: true when a dialog runs, which is ended and the close
    // carried out after it; false when the window may close now.
    bool PostponeClose();

private:
    wxWindow& mWindow;
    // The dialogs running, innermost last.
    std::vector<wxDialog*> mRunning;
    bool mClosePostponed = false;
};
