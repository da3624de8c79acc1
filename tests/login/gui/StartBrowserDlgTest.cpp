/*
 * Drives StartBrowserDlg modally through ryMsgBox's modal hook, so no user is needed. Answer
 * closes each message box with OK after recording its label text, and presses sPress in the
 * browser dialog itself. SetUp installs the hook and collects the dialog's two text fields, host
 * first and port second. The tests fill those fields, run the dialog, and check the return code,
 * the port the dialog read and which warning boxes appeared.
 */
#include "StartBrowserDlg.h"

#include "GuiTestSupport.h"
#include "ryMsgBox.h"

#include <gtest/gtest.h>
#include <vector>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Texts of the message boxes the dialog showed, and the button the hook presses in the dialog.
std::vector<wxString> sBoxes;
// Reset to wxID_OK in SetUp; only the cancel test changes it.
int sPress = wxID_OK;

// Message boxes are answered with "OK" and their text kept; the browser dialog gets sPress.
int Answer(wxDialog& dialog) {
    // The hook runs for every modal dialog; this cast separates warning boxes from the dialog
    // under test.
    if (dynamic_cast<ryMsgBox*>(&dialog)) {
        for (wxWindow* child : dialog.GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                sBoxes.push_back(label->GetLabel());
        }
        // Warnings must carry the default caption and offer only OK, with no Cancel button.
        EXPECT_EQ(dialog.GetTitle(), ryMsgBox::GetDefaultCaption().GetText());
        EXPECT_EQ(dialog.FindWindow(wxID_CANCEL), nullptr);
        ClickButton(dialog, wxID_OK);
    } else {
        ClickButton(dialog, sPress);
    }
    // When validation keeps the browser dialog open, this is the code set before the run, not
    // wxID_OK.
    return dialog.GetReturnCode();
}

class StartBrowserDlgTest : public testing::Test {
protected:
    void SetUp() override {
        ryMsgBox::SetModalHook(Answer);
        sBoxes.clear();
        sPress = wxID_OK;
        // Child order puts the host field before the port field, and the tests index mFields on
        // that order.
        for (wxWindow* child : mDialog.GetChildren()) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(child))
                mFields.push_back(field);
        }
        // Any other count stops the test here, before mFields[0] or mFields[1] is used.
        ASSERT_EQ(mFields.size(), 2u);
    }
    // Without this, Answer would keep answering dialogs opened after the test.
    void TearDown() override { ryMsgBox::SetModalHook(nullptr); }

    StartBrowserDlg mDialog{nullptr, "Start Browser"};
    std::vector<wxTextCtrl*> mFields;
};

TEST_F(StartBrowserDlgTest, ConfirmedUnchangedGivesTheLocalNetworkAndPort80) {
    EXPECT_EQ(ryMsgBox::RunModal(mDialog), wxID_OK);
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_STREQ(mDialog.GetHost().GetText(), "192.168.2.");
    EXPECT_EQ(mDialog.GetPort(), 80);
    EXPECT_EQ(mDialog.GetDefaultItem()->GetId(), wxID_OK);
}

// The port is read from its leading digits: " 42" gives 42, "12ab" gives 12, and "ab" gives 0,
// which is refused. A host of spaces passes, but an empty one does not. With both an empty host
// and a zero port, only the host box appears, so the host is checked first. The port is still read
// when the host is refused: "" with "80" leaves GetPort at 80.
TEST_F(StartBrowserDlgTest, EmptyHostOrNoPortKeepsTheDialogOpen) {
    const struct {
        const char* host;
        const char* port;
        long expectedPort;
        const char* box; // null: the dialog ends with wxID_OK
    } cases[] = {
        {"10.0.0.1", "80", 80, nullptr},
        {"10.0.0.1", " 42", 42, nullptr},
        {"10.0.0.1", "12ab", 12, nullptr},
        {"   ", "8080", 8080, nullptr},
        {"10.0.0.1", "ab", 0, "Bitte Port eingeben!"},
        {"10.0.0.1", "0", 0, "Bitte Port eingeben!"},
        {"10.0.0.1", "", 0, "Bitte Port eingeben!"},
        {"", "80", 80, "Bitte Host/IP eingeben!"},
        {"", "0", 0, "Bitte Host/IP eingeben!"},
    };
    for (const auto& c : cases) {
        sBoxes.clear();
        // Clears the wxID_OK a previous accepted case left behind, so a refused run shows as 0.
        mDialog.SetReturnCode(0);
        mFields[0]->SetValue(c.host);
        mFields[1]->SetValue(c.port);
        int result = ryMsgBox::RunModal(mDialog);
        EXPECT_EQ(mDialog.GetPort(), c.expectedPort) << c.port;
        if (c.box) {
            EXPECT_EQ(result, 0) << c.host << "/" << c.port;
            EXPECT_EQ(sBoxes, std::vector<wxString>{c.box}) << c.host << "/" << c.port;
        } else {
            EXPECT_EQ(result, wxID_OK) << c.host << "/" << c.port;
            EXPECT_TRUE(sBoxes.empty()) << c.host << "/" << c.port;
        }
    }
}

// Cancel ends the dialog even with an empty host, and no warning box is raised.
TEST_F(StartBrowserDlgTest, CancelEndsWithoutChecks) {
    mFields[0]->SetValue("");
    sPress = wxID_CANCEL;
    EXPECT_EQ(ryMsgBox::RunModal(mDialog), wxID_CANCEL);
    EXPECT_TRUE(sBoxes.empty());
}

} // namespace
