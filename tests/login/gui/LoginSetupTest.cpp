#include "LoginSetup.h"

#include "GuiTestSupport.h"
#include "ryMsgBox.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

namespace {

int sPress = wxID_OK;
// The texts of the message boxes shown, each confirmed with "OK".
std::vector<wxString> sBoxes;

int PressButton(wxDialog& dialog) {
    if (dynamic_cast<ryMsgBox*>(&dialog)) {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                sBoxes.push_back(label->GetLabel());
        ClickButton(dialog, wxID_OK);
    } else {
        ClickButton(dialog, sPress);
    }
    return dialog.GetReturnCode();
}

// Lets the toolkit and the X server work until done() holds; false when it never does.
bool YieldUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 1000 && !done(); ++round) {
        wxYield();
        wxMilliSleep(5);
    }
    return done();
}

// The settings dialog with its controls in layout order.
class LoginSetupTest : public testing::Test {
protected:
    void SetUp() override {
        ryMsgBox::SetModalHook(PressButton);
        sBoxes.clear();
        sPress = wxID_OK;
        for (wxWindow* child : mSetup.GetChildren()) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(child))
                mFields.push_back(field);
        }
        ASSERT_EQ(mFields.size(), 2u);
        mServer = mFields[0];
        mPort = mFields[1];
        mAuto = dynamic_cast<wxCheckBox*>(mSetup.FindWindow(LoginSetup::kIdAuto));
        ASSERT_NE(mAuto, nullptr);
    }
    void TearDown() override { ryMsgBox::SetModalHook(nullptr); }

    void ToggleAuto(bool on) {
        mAuto->SetValue(on);
        wxCommandEvent toggle(wxEVT_CHECKBOX, LoginSetup::kIdAuto);
        toggle.SetInt(on);
        toggle.SetEventObject(mAuto);
        mAuto->ProcessWindowEvent(toggle);
    }

    LoginSetup mSetup{nullptr, "Einstellungen"};
    std::vector<wxTextCtrl*> mFields;
    wxTextCtrl* mServer = nullptr;
    wxTextCtrl* mPort = nullptr;
    wxCheckBox* mAuto = nullptr;
};

TEST_F(LoginSetupTest, AutomaticSearchDisablesTheServerFields) {
    mSetup.SetMaster("Kasse M\xfc"
                     "ller",
                     1800);
    mSetup.SetAuto(true);
    EXPECT_TRUE(mAuto->GetValue());
    EXPECT_FALSE(mServer->IsEnabled());
    EXPECT_FALSE(mPort->IsEnabled());
    EXPECT_EQ(mServer->GetValue(), wxString::FromUTF8("Kasse Müller"));
    EXPECT_EQ(mPort->GetValue(), "1800");

    ToggleAuto(false);
    EXPECT_FALSE(mSetup.GetAuto());
    EXPECT_TRUE(mServer->IsEnabled());
    EXPECT_TRUE(mPort->IsEnabled());

    ToggleAuto(true);
    EXPECT_TRUE(mSetup.GetAuto());
    EXPECT_FALSE(mServer->IsEnabled());

    mSetup.SetAuto(false);
    EXPECT_FALSE(mAuto->GetValue());
    EXPECT_TRUE(mPort->IsEnabled());
}

TEST_F(LoginSetupTest, MasterRoundTripsAndThePortReadsLikeAtoi) {
    const struct {
        const char* text;
        int port;
    } cases[] = {{"1799", 1799}, {" 42", 42}, {"12ab", 12}, {"ab12", 0}, {"", 0}, {"-7", -7}};
    mSetup.SetMaster("Kasse M\xfc"
                     "ller",
                     0);
    for (const auto& c : cases) {
        mPort->SetValue(c.text);
        ryString server;
        int port = -1;
        mSetup.GetMaster(server, port);
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_STREQ(server.GetText(), "Kasse M\xfc"
                                       "ller");
    }
}

TEST_F(LoginSetupTest, DefaultsSelectAutomaticSearchAndTheStandardMaster) {
    mSetup.SetMaster("kasse", 1);
    mSetup.SetAuto(false);
    ClickButton(mSetup, wxID_DEFAULT);

    ryString server;
    int port = 0;
    mSetup.GetMaster(server, port);
    EXPECT_STREQ(server.GetText(), "192.168.2.1");
    EXPECT_EQ(port, 1799);
    EXPECT_TRUE(mSetup.GetAuto());
    EXPECT_FALSE(mServer->IsEnabled());
    EXPECT_FALSE(mPort->IsEnabled());
}

TEST_F(LoginSetupTest, NetworkSettingsAreAlwaysEmpty) {
    mSetup.SetNetwork("eth0", "192.168.2.180", "255.255.255.0");
    ryString adapter = "x", ip = "x", mask = "x";
    mSetup.GetNetwork(adapter, ip, mask);
    EXPECT_TRUE(adapter.IsEmpty());
    EXPECT_TRUE(ip.IsEmpty());
    EXPECT_TRUE(mask.IsEmpty());
}

TEST_F(LoginSetupTest, ButtonsEndTheDialogWithTheirCode) {
    EXPECT_EQ(mSetup.FindWindow(wxID_OK)->GetLabel(), "OK");
    EXPECT_EQ(mSetup.FindWindow(wxID_CANCEL)->GetLabel(), "Abbrechen");
    EXPECT_EQ(mSetup.FindWindow(wxID_DEFAULT)->GetLabel(), "Voreinstellung");
    EXPECT_EQ(mAuto->GetLabel(), "Automatische Suche");

    mSetup.SetMaster("kasse", 1799); // "OK" takes only a server and port that can work
    sPress = wxID_CANCEL;
    EXPECT_EQ(ryMsgBox::RunModal(mSetup), wxID_CANCEL);
    sPress = wxID_OK;
    EXPECT_EQ(ryMsgBox::RunModal(mSetup), wxID_OK);
}

// A real key press in the server field of the shown dialog.
TEST_F(LoginSetupTest, ReturnKeyPressesOK) {
    ASSERT_NE(mSetup.GetDefaultItem(), nullptr);
    EXPECT_EQ(mSetup.GetDefaultItem()->GetId(), wxID_OK);

    mSetup.SetMaster("kasse", 1799);
    mSetup.SetAuto(false);
    mSetup.Show();
    ASSERT_TRUE(YieldUntil([&] { return mSetup.IsShownOnScreen(); }));
    mServer->SetFocus();
    ASSERT_TRUE(YieldUntil([&] { return wxWindow::FindFocus() == mServer; }));
    wxUIActionSimulator().Char(WXK_RETURN);
    EXPECT_TRUE(YieldUntil([&] { return mSetup.GetReturnCode() == wxID_OK; }));
    EXPECT_FALSE(mSetup.IsShown());
}

// "OK" in the shown dialog with what a user may type: a server and port that cannot work keep
// the dialog open, a box says which field and what it needs, and the focus goes there.
TEST_F(LoginSetupTest, OkRefusesAServerOrPortThatCannotWorkAndPointsAtTheField) {
    const wxString noServer = wxString::FromUTF8("Bitte geben Sie bei \"Hauptkasse\"");
    const wxString badServer = wxString::FromUTF8("Der Name der Hauptkasse ist ungültig.");
    const wxString badPort = "Der Port muss eine Zahl von 1 bis 65535 sein.";
    struct Case {
        bool automatic;
        const char* server;
        const char* port;
        wxString box; // empty: "OK" ends the dialog
        bool atPort;  // the focus goes to the port field, else to the server field
    };
    const Case cases[] = {
        {false, "kasse.local", "1799", "", false},
        {false, "192.168.2.1", "65535", "", false},
        {false, " kasse ", " 1800 ", "", false},
        {false, "kasse..local", "1799", badServer, false},
        {false, "Kasse M\xfcller", "1799", badServer, false},
        {false, "kasse:1799", "1799", badServer, false},
        {false, "", "1799", noServer, false},
        {false, "  ", "99999x", noServer, false},
        {false, "kasse", "99999x", badPort, true},
        {false, "kasse", "99999", badPort, true},
        {false, "kasse", "0", badPort, true},
        {false, "kasse", "", badPort, true},
        {false, "kasse", "-7", badPort, true},
        // Automatic search does not use the fields, so they are not checked.
        {true, "", "", "", false},
        {true, "kasse..local", "abc", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.port + (c.automatic ? " (auto)" : ""));
        sBoxes.clear();
        mSetup.SetAuto(false);
        mServer->ChangeValue(wxString::From8BitData(c.server));
        mPort->ChangeValue(c.port);
        mSetup.SetAuto(c.automatic);
        mSetup.SetReturnCode(0);
        mSetup.Show();
        ASSERT_TRUE(YieldUntil([&] { return mSetup.IsShownOnScreen(); }));
        mAuto->SetFocus();
        ASSERT_TRUE(YieldUntil([&] { return wxWindow::FindFocus() == mAuto; }));

        ClickButton(mSetup, wxID_OK);
        if (c.box.empty()) {
            EXPECT_TRUE(sBoxes.empty());
            EXPECT_EQ(mSetup.GetReturnCode(), wxID_OK);
            EXPECT_FALSE(mSetup.IsShown());
            continue;
        }
        ASSERT_EQ(sBoxes.size(), 1u);
        EXPECT_TRUE(sBoxes[0].StartsWith(c.box)) << sBoxes[0];
        EXPECT_EQ(mSetup.GetReturnCode(), 0);
        EXPECT_TRUE(mSetup.IsShown());
        wxTextCtrl* field = c.atPort ? mPort : mServer;
        EXPECT_TRUE(YieldUntil([&] { return wxWindow::FindFocus() == field; }));
        // What was typed stays for the user to correct.
        EXPECT_EQ(field->GetValue(), wxString::From8BitData(field == mServer ? c.server : c.port));
    }
    // The server and port as they are stored after "OK".
    ryString server;
    int port = 0;
    mSetup.SetAuto(false);
    mServer->ChangeValue(" kasse ");
    mPort->ChangeValue(" 1800 ");
    mSetup.GetMaster(server, port);
    EXPECT_STREQ(server.GetText(), "kasse");
    EXPECT_EQ(port, 1800);
}

} // namespace

namespace {

// The sentence on where the remote password is kept: shown beneath the fields, wrapped to the
// dialog's width, which grows for it; an empty one hides it again.
TEST_F(LoginSetupTest, ThePasswordSentenceIsShownBeneathTheFields) {
    EXPECT_EQ(mSetup.GetPasswordPlace(), "");
    wxSize before = mSetup.GetSize();
    const char* const sentence = "Ein gespeichertes Passwort f\xfcr den Fernzugang liegt im "
                                 "Schl\xfcsselbund des Desktops.";
    mSetup.SetPasswordPlace(sentence);
    EXPECT_EQ(mSetup.GetPasswordPlace(),
              wxString::FromUTF8("Ein gespeichertes Passwort für den Fernzugang liegt im "
                                 "Schlüsselbund des Desktops."));
    auto* place = dynamic_cast<wxStaticText*>(mSetup.FindWindow("passwordplace"));
    ASSERT_NE(place, nullptr);
    EXPECT_TRUE(place->IsShown());
    EXPECT_GT(mSetup.GetSize().y, before.y);
    EXPECT_GE(mSetup.GetClientSize().x, place->GetSize().x);
    // Beneath the server and port fields.
    EXPECT_GT(place->GetPosition().y, mPort->GetPosition().y);

    mSetup.SetPasswordPlace("");
    EXPECT_EQ(mSetup.GetPasswordPlace(), "");
    EXPECT_FALSE(place->IsShown());
}

} // namespace
