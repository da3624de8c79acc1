#include "GuiTestSupport.h"
#include "LoginDlgFixture.h"
#include "LoginLog.h"
#include "LoginSetup.h"
#include "PrivateSessionBus.h"
#include "ryGuiLogger.h"
#include "ryIni.h"
#include "ryProcess.h"
#include "ryStringList.h"
#include "ryTable.h"
#include "ryWxText.h"
#include "ryXmlHelper.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

namespace {

// Every configuration of these tests keeps discovery on loopback and the remote worker quiet.
const std::string kLogon =
    "[Logon]\nDiscoverAddress = 127.255.255.255\nDiscoverPort = " + std::to_string(FreeUdpPort()) +
    "\nDiscoverAnswerPort = " + std::to_string(FreeUdpPort()) +
    "\nVpn = 0\nMasterServer = 127.0.0.1\nMasterPort = " + std::to_string(FreeUdpPort()) + "\n";

// A key that is not there reads as missing.
std::string Value(const std::string& path, const char* section, const char* key,
                  const char* missing = "") {
    ryIni ini(path.c_str(), nullptr, false);
    return ini.GetString(section, key, missing).GetText();
}

std::vector<std::string> Keys(const std::string& path, const char* section) {
    ryIni ini(path.c_str(), nullptr, false);
    ryStringList names;
    ini.GetKeyNames(section, names);
    std::vector<std::string> keys;
    for (const ryString* name : names)
        keys.emplace_back(name->GetText());
    return keys;
}

class LoginDlgConfig : public LoginDlgFixture {};

// Without a configuration file the program searches on the product's own discovery address.
// The test runs that part again in a network namespace of its own with no route out, where a
// broadcast cannot leave the machine; outside such a namespace it only starts the child.
TEST_F(LoginDlgConfig, MissingFileIsCreatedWithTheDefaultsAndASearchId) {
    if (!std::getenv("MORVANA_TEST_IN_NETNS")) {
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        std::string command = "unshare -rn env MORVANA_TEST_IN_NETNS=1 " + std::string(self) +
                              " --gtest_filter=LoginDlgConfig.MissingFile* >" +
                              mDir.File("child.log") + " 2>&1";
        ryProcess child;
        child.SetCommandLine(command.c_str(), false);
        child.Create(false, true);
        ASSERT_TRUE(child.Wait(120000));
        if (child.GetExitCode() == 127)
            GTEST_SKIP() << "no unshare on this machine";
        EXPECT_EQ(child.GetExitCode(), 0) << ReadWholeFile(mDir.File("child.log"));
        return;
    }
    Open(false);
    EXPECT_EQ(ShownPanel(), "messagepanel");
    EXPECT_EQ(MessageText(), "Hauptkasse wird gesucht...\n\nBitte Warten!");
    std::vector<std::string> keys = Keys(ConfigPath(), "Logon");
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Debug", "Id", "MasterPort", "MitarbNr"}));
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Debug"), "0");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MitarbNr"), "1");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterPort"), "1799");
    EXPECT_NE(Value(ConfigPath(), "Logon", "Id").find('_'), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Send(ryMessage(ryString("showlogin")));
    EXPECT_EQ(ShownPanel(), "localpanel");
    EXPECT_EQ(FieldText("mitarbnr"), "1");
    EXPECT_EQ(FieldText("pin"), "");
    EXPECT_FALSE(Named<wxCheckBox>("savepin")->GetValue());
}

TEST_F(LoginDlgConfig, AutoOtherThanOneStartsAtTheLocalLoginWithoutSearching) {
    for (const char* value : {"yes", "0", "11"}) {
        SCOPED_TRACE(value);
        WriteConfig(kLogon + "Auto = " + value + "\n");
        Open(false);
        EXPECT_EQ(ShownPanel(), "localpanel");
        EXPECT_TRUE(ShownButton(wxID_SETUP)->IsShown());
        EXPECT_EQ(Value(ConfigPath(), "Logon", "Id", "<missing>"),
                  "<missing>"); // no search was made
        CloseDialog();
    }
}

TEST_F(LoginDlgConfig, RemoteModeStartsAtTheRemoteLoginWhateverAutoSays) {
    WriteConfig(kLogon + "Auto = 1\n");
    Open(true);
    EXPECT_EQ(ShownPanel(), "remotepanel");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Id", "<missing>"), "<missing>");
}

TEST_F(LoginDlgConfig, StoredPinsAreShownUnscrambled) {
    ryString scrambled("0815");
    scrambled.Scramble(true);
    struct Case {
        std::string stored;
        const char* shown;
        bool saved;
    };
    for (const Case& c : {Case{"4711", "4711", true}, Case{scrambled.GetText(), "0815", true},
                          Case{"#", "", true}, Case{"", "", false}}) {
        SCOPED_TRACE(c.stored);
        WriteConfig(kLogon + "Auto = 0\nPIN = " + c.stored + "\n");
        Open(false);
        EXPECT_EQ(FieldText("pin"), c.shown);
        EXPECT_EQ(Named<wxCheckBox>("savepin")->GetValue(), c.saved);
        CloseDialog();
    }
}

// "Debug" above 0 opens the log window with that mask, and the log goes to the log file too.
TEST_F(LoginDlgConfig, DebugAboveZeroLogsToTheWindowAndTheLogFile) {
    for (const char* value : {"0", "abc", "2"}) {
        SCOPED_TRACE(value);
        WriteConfig(kLogon + "Auto = 0\nDebug = " + value + "\n");
        Open(false);
        ryGuiLogger* window = Dialog().GetLogWindow();
        bool logging = std::string(value) == "2";
        EXPECT_EQ(window != nullptr, logging);
        if (logging) {
            EXPECT_TRUE(window->IsShown());
            EXPECT_EQ(window->GetMask(), 2u);
            ryObject().Log(2, "line for the window and the file");
            ryObject().Log(1, "filtered out");
            Pump(5);
            std::string shown = window->GetTextCtrl()->GetValue().ToStdString();
            EXPECT_NE(shown.find("line for the window and the file"), std::string::npos);
            EXPECT_EQ(shown.find("filtered out"), std::string::npos);
        }
        CloseDialog();
        EXPECT_FALSE(LoginLog::Get().Contains(window)) << "the window went with the dialog";
        std::string file = ReadLogFiles();
        EXPECT_EQ(file.find("line for the window and the file") != std::string::npos, logging)
            << file;
        EXPECT_EQ(file.find("filtered out"), std::string::npos);
    }
}

TEST_F(LoginDlgConfig, LocalLoginStoresNumberAndScrambledPinOnlyWhenAsked) {
    struct Case {
        const char* pin;
        bool save;
    };
    for (const Case& c : {Case{"1234", true}, Case{"1234", false}, Case{"", true}}) {
        SCOPED_TRACE(std::string(c.pin) + (c.save ? " saved" : ""));
        WriteConfig(kLogon + "Auto = 0\n");
        chmod(ConfigPath().c_str(), 0644); // as an older version left it
        Open(false);
        SetField("mitarbnr", "1003");
        SetField("pin", c.pin);
        SetCheck("savepin", c.save);
        Click(wxID_OK);
        EXPECT_EQ(Value(ConfigPath(), "Logon", "MitarbNr"), "1003");
        struct stat status {};
        ASSERT_EQ(stat(ConfigPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u); // the PIN is readable by the user alone
        ryString stored(Value(ConfigPath(), "Logon", "PIN").c_str());
        if (!c.save) {
            EXPECT_EQ(stored, "");
        } else if (*c.pin == 0) {
            EXPECT_EQ(stored, "#"); // the form an empty PIN travels in
        } else {
            EXPECT_TRUE(stored.IsScrambled()) << stored.GetText();
            stored.Unscramble();
            EXPECT_EQ(stored, c.pin);
        }
        CloseDialog();
    }
}

TEST_F(LoginDlgConfig, RemotePasswordIsStoredScrambledAndOldPlainValuesStillLoad) {
    WriteConfig(kLogon + "[Remote]\nServer = 127.0.0.1\nPort = " + std::to_string(FreeUdpPort()) +
                "\nUser = alt\nPassword = klartext\n");
    Open(true);
    EXPECT_EQ(FieldText("user"), "alt");
    EXPECT_EQ(FieldText("password"), "klartext");
    EXPECT_TRUE(Named<wxCheckBox>("savepassword")->GetValue());

    SetField("user", "support");
    SetField("password", "Geheim 42");
    Click(LoginDlg::kIdRemoteLogin);
    EXPECT_EQ(MessageText(), "Bitte Warten!\n\nVerbindung wird aufgebaut...");
    std::string stored = Value(ConfigPath(), "Remote", "Password");
    EXPECT_EQ(stored.find("Geheim"), std::string::npos);
    EXPECT_EQ(ConfigText().find("Geheim"), std::string::npos);
    EXPECT_EQ(Value(ConfigPath(), "Remote", "User"), "support");
    CloseDialog();

    Open(true);
    EXPECT_EQ(FieldText("password"), "Geheim 42");
    SetCheck("savepassword", false);
    Click(LoginDlg::kIdRemoteLogin);
    EXPECT_EQ(Value(ConfigPath(), "Remote", "Password"), "");
}

// The window's tests have no session bus, so no keyring: the password stays in the file, and
// both the settings dialog and the tool tip of "Passwort speichern" say so.
TEST_F(LoginDlgConfig, WithoutAKeyringTheSettingsSayThePasswordIsInTheFile) {
    const char* const sentence = "Ein gespeichertes Passwort f\xFCr den Fernzugang liegt "
                                 "verschleiert in Morvana.ini, weil kein Schl\xFC"
                                 "sselbund des Desktops verf\xFC"
                                 "gbar ist.";
    WriteConfig(kLogon + "Auto = 0\n");
    Open(false);
    wxString shown;
    LoginDlgFixture::sAnswer = [&shown](wxDialog& dialog) {
        shown = dynamic_cast<LoginSetup&>(dialog).GetPasswordPlace();
        ClickButton(dialog, wxID_CANCEL);
        return dialog.GetReturnCode();
    };
    Click(wxID_SETUP);
    EXPECT_EQ(shown, ryToWx(sentence));
    CloseDialog();

    WriteConfig(kLogon + "[Remote]\nServer = 127.0.0.1\nPort = " + std::to_string(FreeUdpPort()) +
                "\nUser = alt\n");
    Open(true);
    EXPECT_EQ(Named<wxCheckBox>("savepassword")->GetToolTipText(), ryToWx(sentence));
}

// With a real secret service on a private bus of the test's own: "Passwort speichern" puts the
// password in the keyring and the file holds none; the next start fills the field from the
// keyring; unchecked, it is gone from there too.
TEST_F(LoginDlgConfig, WithAKeyringThePasswordIsKeptThereAndNotInTheFile) {
    std::string missing =
        PrivateSessionBus::MissingPrograms(PrivateSessionBus::With::kSecretService);
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    PrivateSessionBus bus(PrivateSessionBus::With::kSecretService);
    std::string problem;
    ASSERT_TRUE(bus.Start(problem)) << problem;

    WriteConfig(kLogon + "[Remote]\nServer = 127.0.0.1\nPort = " + std::to_string(FreeUdpPort()) +
                "\nUser = alt\nPassword = klartext\n");
    Open(true);
    EXPECT_EQ(FieldText("password"), "klartext");
    SetField("user", "support");
    SetField("password", "Geheim 42");
    Click(LoginDlg::kIdRemoteLogin);
    EXPECT_EQ(Value(ConfigPath(), "Remote", "Password", "missing"), "");
    EXPECT_EQ(Value(ConfigPath(), "Remote", "User"), "support");
    EXPECT_EQ(Named<wxCheckBox>("savepassword")->GetToolTipText(),
              ryToWx("Ein gespeichertes Passwort f\xFCr den Fernzugang liegt im Schl\xFC"
                     "sselbund des Desktops."));
    CloseDialog();

    Open(true);
    EXPECT_EQ(FieldText("password"), "Geheim 42");
    EXPECT_TRUE(Named<wxCheckBox>("savepassword")->GetValue());
    SetCheck("savepassword", false);
    Click(LoginDlg::kIdRemoteLogin);
    CloseDialog();

    Open(true);
    EXPECT_EQ(FieldText("password"), "");
    EXPECT_FALSE(Named<wxCheckBox>("savepassword")->GetValue());
    EXPECT_EQ(Value(ConfigPath(), "Remote", "Password", "missing"), "");
    // The dialog and with it the keyring's connection go before the bus.
    CloseDialog();
}

// The settings dialog as the user fills it in: the two fields, then a button.
int FillSetup(wxDialog& dialog, const char* server, const char* port, int button) {
    std::vector<wxTextCtrl*> fields;
    for (wxWindow* child : dialog.GetChildren())
        if (auto* field = dynamic_cast<wxTextCtrl*>(child))
            fields.push_back(field);
    EXPECT_EQ(fields.size(), 2u);
    if (fields.size() == 2) {
        if (server)
            fields[0]->SetValue(server);
        if (port)
            fields[1]->SetValue(port);
    }
    ClickButton(dialog, button);
    return dialog.GetReturnCode();
}

TEST_F(LoginDlgConfig, SettingsAreStoredAfterOkOnly) {
    WriteConfig(kLogon + "Auto = 0\nAdapter = eth0\n");
    Open(false);
    std::string before = ConfigText();

    // Opened with automatic search off: the stored values, fields enabled.
    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        auto* automatic = dynamic_cast<wxCheckBox*>(dialog.FindWindow(10002));
        EXPECT_FALSE(automatic->GetValue());
        return FillSetup(dialog, "10.1.2.3", "4711", wxID_CANCEL);
    };
    Click(wxID_SETUP);
    EXPECT_EQ(ConfigText(), before);

    // A port that cannot work is refused where it is typed: the dialog stays open with a box
    // naming the field, and only the corrected value is stored.
    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        EXPECT_EQ(FillSetup(dialog, "127.0.0.9", "17x99", wxID_OK), 0);
        EXPECT_EQ(LoginDlgFixture::sBoxes.size(), 1u);
        return FillSetup(dialog, nullptr, "1800", wxID_OK);
    };
    Click(wxID_SETUP);
    ASSERT_EQ(sBoxes.size(), 1u);
    EXPECT_EQ(sBoxes[0].rfind("Der Port muss eine Zahl von 1 bis 65535 sein.", 0), 0u) << sBoxes[0];
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterServer"), "127.0.0.9");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterPort"), "1800");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Auto"), "0");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Adapter"), "");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "IP-Adresse"), "");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Netzmaske"), "");
    EXPECT_EQ(ShownPanel(), "localpanel");

    // A server that cannot be looked up, given up with "Abbrechen": nothing changes.
    sBoxes.clear();
    before = ConfigText();
    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        FillSetup(dialog, "kasse..local", "abc", wxID_OK);
        return FillSetup(dialog, nullptr, nullptr, wxID_CANCEL);
    };
    Click(wxID_SETUP);
    ASSERT_EQ(sBoxes.size(), 1u);
    EXPECT_EQ(sBoxes[0].rfind("Der Name der Hauptkasse ist ung\xfc", 0), 0u) << sBoxes[0];
    EXPECT_EQ(ConfigText(), before);

    // "Voreinstellung" then "OK": the defaults with automatic search, which starts at once.
    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        FillSetup(dialog, nullptr, nullptr, wxID_DEFAULT);
        return FillSetup(dialog, nullptr, nullptr, wxID_OK);
    };
    Click(wxID_SETUP);
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterServer"), "192.168.2.1");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterPort"), "1799");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "Auto"), "1");
    EXPECT_EQ(ShownPanel(), "messagepanel");
    EXPECT_EQ(MessageText(), "Hauptkasse wird gesucht...\n\nBitte Warten!");
}

// The main register a search found is where the login goes and what the settings dialog
// shows, but the file keeps the configured one until the settings dialog's OK.
TEST_F(LoginDlgConfig, AFoundRegisterIsUsedButStoredOnlyThroughTheSettings) {
    WriteConfig(kLogon + "Auto = 0\n");
    Open(false);
    const std::string before = ConfigText();
    ryTable registers;
    int32_t row = -1;
    for (const auto& cell :
         {std::make_pair("masterserver", "127.0.0.7"), std::make_pair("masterport", "1805"),
          std::make_pair("instid", "inst-sued"), std::make_pair("kasse", "1")}) {
        int32_t column = registers.AddColumn(cell.first);
        if (row < 0)
            row = registers.AddRow();
        registers.SetCell(column, row, cell.second);
    }
    ryString xml;
    ryXmlHelper::SaveTableToXml(registers, xml);
    ryMessage found(ryString("discover"));
    found.SetField("insts", xml);
    Send(found);
    EXPECT_EQ(ShownPanel(), "localpanel");
    EXPECT_EQ(ConfigText(), before);

    std::vector<std::string> shown;
    LoginDlgFixture::sAnswer = [&shown](wxDialog& dialog) {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* field = dynamic_cast<wxTextCtrl*>(child))
                shown.push_back(field->GetValue().ToStdString());
        return int(wxID_CANCEL);
    };
    Click(wxID_SETUP);
    EXPECT_EQ(shown, (std::vector<std::string>{"127.0.0.7", "1805"}));
    EXPECT_EQ(ConfigText(), before);

    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        return FillSetup(dialog, nullptr, nullptr, wxID_OK);
    };
    Click(wxID_SETUP);
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterServer"), "127.0.0.7");
    EXPECT_EQ(Value(ConfigPath(), "Logon", "MasterPort"), "1805");
}

} // namespace
