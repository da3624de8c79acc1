// The "Verbindungen" window on its own: what it shows of the worker's reports, what it asks
// the worker for and when, and the question before a running program's connection ends.
#include "ConnectionsView.h"

#include "ModalRunner.h"
#include "ryMsgBox.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

namespace {

// Builds a ConnectionsView inside a throwaway dialog, records every request the view hands to its
// callback as text, and routes ryMsgBox's modal dialogs through Answer so that no test waits for a
// user.
class ConnectionsViewTest : public testing::Test {
protected:
    void SetUp() override {
        // The hook and the two statics are shared by all tests, so each SetUp resets them before
        // the view exists.
        ryMsgBox::SetModalHook(Answer);
        sQuestions = 0;
        sAnswerYes = false;
        mWindow = new wxDialog(nullptr, wxID_ANY, "Fenster"); // deleted in TearDown
        mModals = std::make_unique<ModalRunner>(*mWindow);
        // Each request becomes its name, plus a space and the id field when one is present, e.g.
        // "disconnect 2"; the tests compare against these strings.
        mView = new ConnectionsView(mWindow, *mModals, [this](const ryMessage& request) {
            std::string text = request.GetName().GetText();
            if (request.HasField("id"))
                text += " " + std::string(request.GetField("id").GetText());
            mRequests.push_back(text);
        });
    }
    void TearDown() override {
        // The ModalRunner holds a reference to the window, so it goes first; deleting the window
        // then destroys the view as its child.
        mModals.reset();
        delete mWindow;
        ryMsgBox::SetModalHook(nullptr);
    }

    // Only message dialogs count as questions and get Yes or No from sAnswerYes; any other dialog
    // is cancelled.
    static int Answer(wxDialog& dialog) {
        if (dynamic_cast<wxMessageDialog*>(&dialog)) {
            ++sQuestions;
            return sAnswerYes ? wxID_YES : wxID_NO;
        }
        return wxID_CANCEL;
    }

    // A report with one row per (id, state, running).
    static ConnectionList Report(std::initializer_list<std::tuple<int, const char*, bool>> rows) {
        std::string ids, states, running, up;
        for (const auto& [id, state, runs] : rows) {
            // Each field is a list with one entry per row, joined by backspace characters; the
            // first entry gets no separator, so ids 1 and 2 give "1", a backspace, then "2".
            const char* sep = ids.empty() ? "" : "\b";
            ids += sep + std::to_string(id);
            states += sep + std::string(state);
            running += sep + std::string(runs ? "1" : "0");
            // Bytes sent are the id times 1500, so connection 2 reports 3000, which the list shows
            // as "3,0 KB" in column 5.
            up += sep + std::to_string(id * 1500);
        }
        ryMessage message(ryString("connections"));
        const std::pair<const char*, std::string> fields[] = {
            {"id", ids}, {"state", states}, {"running", running}, {"up", up}};
        for (const auto& field : fields)
            message.SetField(field.first, field.second.c_str());
        // The remaining fields are all zero but still need one entry per row; three rows give 0, 0
        // and 0 with backspaces between.
        for (const char* zero : {"port", "since", "down", "rateup", "ratedown"}) {
            std::string zeros;
            for (size_t i = 0; i < rows.size(); ++i)
                zeros += i ? "\b0" : "0";
            message.SetField(zero, zeros.c_str());
        }
        ConnectionList list;
        list.Take(message);
        return list;
    }

    wxListCtrl* List() const {
        return dynamic_cast<wxListCtrl*>(mView->FindWindow("connectionlist"));
    }
    wxButton* Button(int id) const { return dynamic_cast<wxButton*>(mView->FindWindow(id)); }
    // Pending events are processed so that the view's selection handler has updated its buttons
    // before the caller checks them.
    void Select(long line) {
        List()->SetItemState(line, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxTheApp->ProcessPendingEvents();
    }
    // The command event goes straight to the button's handler, as a click would send it.
    void Press(int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(Button(id));
        Button(id)->GetEventHandler()->ProcessEvent(click);
    }

    static int sQuestions;
    static bool sAnswerYes;
    wxDialog* mWindow = nullptr;
    std::unique_ptr<ModalRunner> mModals;
    ConnectionsView* mView = nullptr;
    std::vector<std::string> mRequests;
};

int ConnectionsViewTest::sQuestions = 0;
bool ConnectionsViewTest::sAnswerYes = false;

TEST_F(ConnectionsViewTest, AsksForReportsOnlyWhileShownAndOneAtATime) {
    mView->Take(Report({{1, "open", true}}));
    EXPECT_TRUE(mRequests.empty()) << "hidden: nothing is asked for";
    EXPECT_FALSE(mView->IsRefreshing());

    // Opening twice sends a single "connections" request, because a report is still awaited.
    mView->Open();
    mView->Open();
    EXPECT_EQ(mRequests, (std::vector<std::string>{"connections"}))
        << "a second open waits for the report on its way";
    // The view starts its refresh timer only once a report arrives while it is shown.
    mView->Take(Report({{1, "open", true}}));
    EXPECT_TRUE(mView->IsRefreshing()) << "the next report is asked for a second later";
    EXPECT_EQ(List()->GetItemCount(), 1);

    mView->Close();
    EXPECT_FALSE(mView->IsRefreshing());
    // After Close the timer stays off and no further request is sent, even when a report arrives.
    mView->Take(Report({{1, "open", true}, {2, "open", false}}));
    EXPECT_FALSE(mView->IsRefreshing()) << "a report after the close starts nothing";
    EXPECT_EQ(mRequests.size(), 1u);
}

TEST_F(ConnectionsViewTest, TheSelectionStaysOnItsConnectionAndEndedOnesCanBeCleared) {
    mView->Open();
    mView->Take(Report({{1, "open", false}, {2, "open", false}}));
    Select(1);
    mView->Take(Report({{3, "failed", false}, {1, "open", false}, {2, "open", false}}));
    ASSERT_EQ(List()->GetItemCount(), 3);
    EXPECT_EQ(List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 2)
        << "connection 2 moved down a line, its selection with it";
    EXPECT_EQ(List()->GetItemText(2, 5), "3,0 KB");
    // The failed connection 3 enables clearing; a later report with only open connections disables
    // it again.
    EXPECT_TRUE(Button(ConnectionsView::kIdClear)->IsEnabled());
    Press(ConnectionsView::kIdClear);
    EXPECT_EQ(mRequests.back(), "clearconnections");

    mView->Take(Report({{1, "open", false}}));
    EXPECT_EQ(List()->GetItemCount(), 1);
    EXPECT_FALSE(Button(ConnectionsView::kIdClear)->IsEnabled());
}

TEST_F(ConnectionsViewTest, TrennenAsksFirstWhenAProgramUsesTheConnection) {
    mView->Open();
    mView->Take(Report({{1, "open", false}, {2, "open", true}, {3, "ended", false}}));
    const struct {
        long line;
        bool yes;
        int questions;
        const char* request;
    } cases[] = {
        {0, false, 0, "disconnect 1"}, // no program: at once
        {1, false, 1, nullptr},        // a program runs: "Nein" keeps it
        {1, true, 1, "disconnect 2"},  // "Ja" ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The requests and the question count are reset so that each case sees only its own press.
        mRequests.clear();
        sQuestions = 0;
        sAnswerYes = c.yes;
        Select(c.line);
        ASSERT_TRUE(Button(ConnectionsView::kIdDisconnect)->IsEnabled());
        Press(ConnectionsView::kIdDisconnect);
        EXPECT_EQ(sQuestions, c.questions);
        EXPECT_EQ(mRequests,
                  c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{});
    }
    Select(2);
    EXPECT_FALSE(Button(ConnectionsView::kIdDisconnect)->IsEnabled()) << "it has ended";
}

} // namespace
