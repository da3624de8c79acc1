/*
 * Runs one window's modal boxes through ryMsgBox::RunModal and keeps a stack of the dialogs in
 * flight. A close that arrives in the middle of a dialog unwinds that stack innermost first, and
 * the window closes only after the last dialog has returned.
 */
#include "ModalRunner.h"

#include "LoginTexts.h"
#include "UserMessage.h"
#include "ryMsgBox.h"
#include "ryWxText.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

namespace {

// Keeps a dialog on the list of running ones for as long as its modal loop runs.
class Running {
public:
    // Pushes on construction and pops on destruction, so the stack stays balanced even if the
    // modal run throws.
    Running(std::vector<wxDialog*>& running, wxDialog& dialog) : mRunning(running) {
        mRunning.push_back(&dialog);
    }
    ~Running() { mRunning.pop_back(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    std::vector<wxDialog*>& mRunning;
};

} // namespace

int ModalRunner::Run(wxDialog& dialog) {
    int result = 0;
    {
        Running running(mRunning, dialog);
        result = ryMsgBox::RunModal(dialog);
    }
    if (!mClosePostponed)
        return result;
    // After the pop, back() is the dialog that encloses this one. Cancelling it makes its own Run
    // take this branch next, so the chain unwinds one level per return.
    if (!mRunning.empty()) {
        ryMsgBox::Finish(*mRunning.back(), wxID_CANCEL);
    } else {
        // After the handler that showed the outermost dialog has returned.
        mClosePostponed = false;
        wxWindow* window = &mWindow;
        window->CallAfter([window] { window->Close(); });
    }
    // A postponed close always reports cancel, whatever button ended the dialog.
    return wxID_CANCEL;
}

void ModalRunner::ShowError(const char* text) {
    ryString sentence, details;
    UserMessage::Explain(ryString(text), sentence, details);
    wxMessageDialog box(&mWindow, ryToWx(sentence.GetText()), ryToWx(LoginTexts::kErrorCaption),
                        wxOK | wxICON_ERROR);
    if (!details.IsEmpty())
        box.SetExtendedMessage(ryToWx(details.GetText()));
    Run(box);
}

bool ModalRunner::Ask(const char* question) {
    wxMessageDialog box(&mWindow, ryToWx(question), ryToWx(LoginTexts::kQuestionCaption),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    box.SetYesNoLabels(ryToWx(LoginTexts::kYes), ryToWx(LoginTexts::kNo));
    // A box cancelled by a postponed close counts as "Nein".
    return Run(box) == wxID_YES;
}

bool ModalRunner::PostponeClose() {
    if (mRunning.empty())
        return false;
    mClosePostponed = true;
    ryMsgBox::Finish(*mRunning.back(), wxID_CANCEL);
    return true;
}
