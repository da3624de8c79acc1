#include "ModalRunner.h"

#include "ryMsgBox.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/dialog.h>

namespace {

// A window with two dialogs of its own, run through the runner with the modal loop answered
// by the test: a dialog that was finished meanwhile answers with its return code, as a real
// modal loop does once it has ended.
class ModalRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        sAnswer = nullptr;
        ryMsgBox::SetModalHook(Answer);
        mWindow = new wxDialog(nullptr, wxID_ANY, "Fenster"); // deleted in TearDown
        mWindow->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { mEvents.push_back("close"); });
        mOuter = new wxDialog(mWindow, wxID_ANY, "aussen"); // children of the window
        mInner = new wxDialog(mWindow, wxID_ANY, "innen");
    }
    void TearDown() override {
        ryMsgBox::SetModalHook(nullptr);
        sAnswer = nullptr;
        delete mWindow;
    }

    static int Answer(wxDialog& dialog) {
        dialog.SetReturnCode(0);
        int answer = sAnswer ? sAnswer(dialog) : wxID_OK;
        return dialog.GetReturnCode() != 0 ? dialog.GetReturnCode() : answer;
    }
    static std::function<int(wxDialog&)> sAnswer;

    wxDialog* mWindow = nullptr;
    wxDialog* mOuter = nullptr;
    wxDialog* mInner = nullptr;
    std::vector<std::string> mEvents;
};

std::function<int(wxDialog&)> ModalRunnerTest::sAnswer;

// A close that comes while a dialog runs inside another ends both, the inner first, and
// closes the window only once the outer dialog's handler has returned; afterwards dialogs
// run as before.
TEST_F(ModalRunnerTest, ACloseEndsTheRunningDialogsAndComesAfterTheOutermost) {
    ModalRunner runner(*mWindow);
    EXPECT_FALSE(runner.PostponeClose()) << "nothing runs: the window may close at once";

    int innerResult = 0;
    sAnswer = [&](wxDialog& dialog) {
        if (&dialog == mOuter) {
            innerResult = runner.Run(*mInner);
            mEvents.push_back("inner returned, outer ended: " +
                              std::to_string(mOuter->GetReturnCode() == wxID_CANCEL));
        } else {
            EXPECT_TRUE(runner.PostponeClose());
            mEvents.push_back("close postponed");
        }
        return int(wxID_OK);
    };
    int outerResult = runner.Run(*mOuter);
    EXPECT_EQ(innerResult, wxID_CANCEL);
    EXPECT_EQ(outerResult, wxID_CANCEL);
    EXPECT_EQ(mEvents,
              (std::vector<std::string>{"close postponed", "inner returned, outer ended: 1"}));

    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(mEvents.back(), "close");

    mEvents.clear();
    sAnswer = [](wxDialog&) { return int(wxID_OK); };
    EXPECT_EQ(runner.Run(*mOuter), wxID_OK);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(mEvents.empty()) << "one close, carried out once";
}

} // namespace
