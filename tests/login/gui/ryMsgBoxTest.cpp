/*
 * Exercises ryMsgBox through its modal hook. AnswerBox records each box's title, label text,
 * buttons with their labels, default button and any HTML page in sSeen, then presses sPress or,
 * for wxID_CLOSE, closes the window. The tests check that style flags pick the buttons and their
 * labels, and that each button answers with its wxYES, wxNO, wxOK or wxCANCEL code. They also
 * check that closing counts as cancel, how each front end picks the caption, that Latin-1 text
 * reaches the widgets intact, and that ryHtmlMsgBox offers the same buttons.
 */
#include "ryMsgBox.h"

#include "ryException.h"
#include "ryHtmlMsgBox.h"

#include <gtest/gtest.h>
#include <map>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/stattext.h>

namespace {

// What the modal hook saw of the last box, and which button it presses (wxID_CLOSE: the
// close box).
struct Seen {
    wxString title;
    wxString text;
    std::map<int, wxString> buttons;
    int defaultId = wxID_NONE;
    bool hasHtml = false;
};
Seen sSeen;
int sPress = wxID_OK;

int AnswerBox(wxDialog& box) {
    // Reset for each box, so a field the new box lacks keeps no value from the previous one.
    sSeen = Seen();
    sSeen.title = box.GetTitle();
    for (wxWindow* child : box.GetChildren()) {
        // If a box had several static texts, the last one would be kept.
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            sSeen.text = label->GetLabel();
        if (auto* button = dynamic_cast<wxButton*>(child))
            sSeen.buttons[button->GetId()] = button->GetLabel();
        // Only an HTML window with the name "htmlWindow" counts as the page.
        if (dynamic_cast<wxHtmlWindow*>(child) && child->GetName() == "htmlWindow")
            sSeen.hasHtml = true;
    }
    if (wxWindow* item = box.GetDefaultItem())
        sSeen.defaultId = item->GetId();
    if (sPress == wxID_CLOSE) {
        // Goes through the close path instead of a button; the tests expect wxCANCEL from it.
        box.Close();
    } else {
        wxCommandEvent click(wxEVT_BUTTON, sPress);
        wxWindow* button = box.FindWindow(sPress);
        EXPECT_NE(button, nullptr);
        // The event is sent to the button itself, as a real click would be.
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }
    return box.GetReturnCode();
}

class ryMsgBoxTest : public testing::Test {
protected:
    void SetUp() override {
        ryMsgBox::SetModalHook(AnswerBox);
        // The default caption is static state that tests change, so each test starts from
        // "Hinweis".
        ryMsgBox::SetDefaultCaption("Hinweis");
        sPress = wxID_OK;
    }
    void TearDown() override { ryMsgBox::SetModalHook(nullptr); }
};

TEST_F(ryMsgBoxTest, ButtonsFollowStyleAndAnswerWithTheirCode) {
    struct Case {
        long style;
        int press;
        int result;
        std::map<int, wxString> buttons;
        int defaultId;
    };
    // Yes/No makes Yes the default, and OK/Cancel makes OK the default. Closing a Yes/No box
    // answers wxCANCEL even though it has no Cancel button.
    const Case cases[] = {
        {wxYES | wxNO, wxID_NO, wxNO, {{wxID_YES, "Ja"}, {wxID_NO, "Nein"}}, wxID_YES},
        {wxYES | wxNO, wxID_YES, wxYES, {{wxID_YES, "Ja"}, {wxID_NO, "Nein"}}, wxID_YES},
        {wxYES | wxNO, wxID_CLOSE, wxCANCEL, {{wxID_YES, "Ja"}, {wxID_NO, "Nein"}}, wxID_YES},
        {wxOK | wxCANCEL,
         wxID_CANCEL,
         wxCANCEL,
         {{wxID_OK, "OK"}, {wxID_CANCEL, "Abbrechen"}},
         wxID_OK},
        {wxOK, wxID_OK, wxOK, {{wxID_OK, "OK"}}, wxID_OK},
    };
    for (const Case& c : cases) {
        sPress = c.press;
        EXPECT_EQ(ryMsgBox::Show(nullptr, "Weiter?", "Frage", c.style, false), c.result)
            << c.style << " " << c.press;
        EXPECT_EQ(sSeen.buttons, c.buttons) << c.style;
        EXPECT_EQ(sSeen.defaultId, c.defaultId) << c.style;
        EXPECT_EQ(sSeen.title, "Frage");
        EXPECT_EQ(sSeen.text, "Weiter?");
    }
}

TEST_F(ryMsgBoxTest, CaptionsOfTheFrontEnds) {
    // A null caption falls back to the default caption.
    ryMsgBox::Show(nullptr, "a", nullptr, wxOK, true);
    EXPECT_EQ(sSeen.title, "Hinweis");

    ryMsgBox::SetDefaultCaption("Achtung");
    // Message formats printf-style, so "%d Dateien" with 3 gives "3 Dateien", under the default
    // caption set just before.
    EXPECT_EQ(ryMsgBox::Message(nullptr, "%d Dateien", 3), wxOK);
    EXPECT_EQ(sSeen.title, "Achtung");
    EXPECT_EQ(sSeen.text, "3 Dateien");

    // MessageCaption takes the caption before the format.
    ryMsgBox::MessageCaption(nullptr, "Info", "%s!", "fertig");
    EXPECT_EQ(sSeen.title, "Info");
    EXPECT_EQ(sSeen.text, "fertig!");

    sPress = wxID_NO;
    // MessageStyle takes the caption, then the style, then the format, and returns the pressed
    // button's code.
    EXPECT_EQ(ryMsgBox::MessageStyle(nullptr, "Frage", wxYES | wxNO, "%s?", "Los"), wxNO);

    sPress = wxID_OK;
    // ShowException uses its own "Fehler" caption, and its text includes the location given to the
    // exception.
    ryMsgBox::ShowException(nullptr, ryException(-1, "kaputt", "LoginDlg::OnLogin()"));
    EXPECT_EQ(sSeen.title, "Fehler");
    EXPECT_TRUE(sSeen.text.Contains("LoginDlg::OnLogin()")) << sSeen.text;
}

TEST_F(ryMsgBoxTest, Latin1TextsReachTheWidgetIntact) {
    // Text and caption are Latin-1 bytes and must reach the widgets as the UTF-8 strings compared
    // below.
    ryMsgBox::Show(nullptr, "Gr\xfc\xdf\x65 an M\xfcller", "\xdc\x62\x65rsicht", wxOK, true);
    EXPECT_EQ(sSeen.text, wxString::FromUTF8("Grüße an Müller"));
    EXPECT_EQ(sSeen.title, wxString::FromUTF8("Übersicht"));
}

TEST_F(ryMsgBoxTest, HtmlBoxHasItsPageAndTheSameButtons) {
    ryHtmlMsgBox box(nullptr, "<b>Hallo</b>", "Hilfe", wxOK | wxCANCEL);
    sPress = wxID_CLOSE;
    // The same style flags give the HTML box the same two buttons, and closing it also answers
    // wxCANCEL.
    EXPECT_EQ(ryMsgBox::RunModal(box), wxCANCEL);
    EXPECT_TRUE(sSeen.hasHtml);
    EXPECT_EQ(sSeen.title, "Hilfe");
    EXPECT_EQ(sSeen.buttons.size(), 2u);
}

} // namespace
