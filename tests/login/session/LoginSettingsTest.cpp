#include "LoginSettings.h"

#include "SessionTestSupport.h"
#include "rySockBase.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Key = LoginSettings::Key;
using Kind = LoginSettings::Kind;

const char* const kHeader = "; INI-File\n;\n";
// A SHA-256 fingerprint as the socket code compares it, and as a user may paste it.
const char* const kFingerprint = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const char* const kPastedFingerprint =
    "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:Ab:"
    "cD:eF";

std::string DataFile(const char* name) {
    const char* folder = std::getenv("MORVANA_TESTDATA");
    return std::string(folder ? folder : MORVANA_TESTDATA_DIR) + "/" + name;
}

// Settings on a configuration file in a temporary folder, their log captured.
class LoginSettingsTest : public ::testing::Test {
protected:
    std::string Path() const { return mDir.File("Morvana.ini"); }
    // Opens the file; content, when given, is written first.
    void Open(const std::string* content = nullptr) {
        if (content)
            WriteWholeFile(Path(), *content, 0600);
        mSettings.SetLog(&mLog);
        mSettings.Open(Path().c_str());
    }
    void OpenWith(const std::string& content) { Open(&content); }
    // Settings of a case of their own on a file holding content, their log in log.
    void OpenOwn(LoginSettings& settings, CapturedLog& log, const std::string& content) {
        WriteWholeFile(Path(), content, 0600);
        settings.SetLog(&log);
        settings.Open(Path().c_str());
    }
    // The value of any key as text, read the way its kind is read.
    static std::string Read(LoginSettings& settings, Key key) {
        switch (LoginSettings::Describe(key).kind) {
        case Kind::Number:
        case Kind::Port:
            return std::to_string(settings.GetNumber(key));
        case Kind::Flag:
            return settings.GetFlag(key) ? "on" : "off";
        case Kind::Fingerprint:
            return settings.GetFingerprint().GetText();
        case Kind::Secret: {
            bool saved = false;
            return settings.GetSecret(key, saved).GetText();
        }
        case Kind::Text:
        case Kind::Host:
            break;
        }
        return settings.GetText(key).GetText();
    }
    std::string Read(Key key) { return Read(mSettings, key); }

    TempDir mDir;
    CapturedLog mLog;
    LoginSettings mSettings;
};

// Every key: where it lives in the file, what an absent key reads as, and that a stored value
// is read from exactly that section and key.
TEST_F(LoginSettingsTest, EveryKeyReadsItsDefaultWhenAbsentAndItsValueWhenStored) {
    struct Case {
        Key key;
        const char* section;
        const char* name;
        const char* absent;
        const char* stored;
        const char* read;
    };
    const Case cases[] = {
        {Key::Debug, "Logon", "Debug", "0", "2", "2"},
        {Key::Employee, "Logon", "MitarbNr", "1", "1003", "1003"},
        {Key::Pin, "Logon", "PIN", "", "2468", "2468"},
        {Key::MasterServer, "Logon", "MasterServer", "", "192.168.2.1", "192.168.2.1"},
        {Key::MasterPort, "Logon", "MasterPort", "1799", "1800", "1800"},
        {Key::Adapter, "Logon", "Adapter", "", "eth0", "eth0"},
        {Key::IpAddress, "Logon", "IP-Adresse", "192.168.2.180", "10.0.0.5", "10.0.0.5"},
        {Key::Netmask, "Logon", "Netzmaske", "255.255.255.0", "255.255.0.0", "255.255.0.0"},
        {Key::InstallId, "Logon", "InstId", "0", "1007", "1007"},
        {Key::AutoSearch, "Logon", "Auto", "on", "0", "off"},
        {Key::ConnectAtStart, "Logon", "Vpn", "on", "0", "off"},
        {Key::SearchId, "Logon", "Id", "", "kasse_42", "kasse_42"},
        {Key::DiscoverAddress, "Logon", "DiscoverAddress", "255.255.255.255", "127.255.255.255",
         "127.255.255.255"},
        {Key::DiscoverPort, "Logon", "DiscoverPort", "33147", "43147", "43147"},
        {Key::DiscoverAnswerPort, "Logon", "DiscoverAnswerPort", "33148", "43148", "43148"},
        {Key::User, "Remote", "User", "", "support", "support"},
        {Key::Password, "Remote", "Password", "", "geheim", "geheim"},
        {Key::Server, "Remote", "Server", "localhost", "remote.example", "remote.example"},
        {Key::Port, "Remote", "Port", "2002", "443", "443"},
        {Key::PublicAddress, "Remote", "PublicAddress", "localhost", "shop.example",
         "shop.example"},
        {Key::Fingerprint, "Remote", "Fingerprint", "", kPastedFingerprint, kFingerprint},
        {Key::CaFile, "Remote", "CAFile", "", "/etc/ca.pem", "/etc/ca.pem"},
        {Key::ToolSsh, "Tools", "SSH",
         "x-terminal-emulator -e morvana-keep-open ssh -p %d -o HostKeyAlias=morvana-%i root@%s",
         "ssh -p %d %s", "ssh -p %d %s"},
        {Key::ToolFileCopy, "Tools", "FileCopy",
         "x-terminal-emulator -e morvana-keep-open sftp -P %d -o HostKeyAlias=morvana-%i root@%s",
         "filezilla sftp://root@%s:%d", "filezilla sftp://root@%s:%d"},
        {Key::ToolBrowser, "Tools", "Browser", "xdg-open http://%s:%d", "firefox http://%s:%d",
         "firefox http://%s:%d"},
        {Key::ToolVnc, "Tools", "VNC", "vncviewer %s::%d", "xtigervncviewer %s::%d",
         "xtigervncviewer %s::%d"},
    };
    OpenWith(kHeader);
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.key), c.absent) << c.name;

    std::string stored = kHeader;
    for (const char* section : {"Logon", "Remote", "Tools"}) {
        stored += std::string("[") + section + "]\n";
        for (const Case& c : cases)
            if (std::string(c.section) == section)
                stored += std::string(c.name) + " = " + c.stored + "\n";
    }
    WriteWholeFile(Path(), stored, 0600);
    mSettings.Open(Path().c_str());
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.key), c.read) << c.name;
    EXPECT_EQ(mLog.LineCount(), 0u);
    EXPECT_EQ(ReadWholeFile(Path()), stored);
}

// A bad number is reported once, naming section, key and text, and reads as the default; the
// file keeps it as the user wrote it.
TEST_F(LoginSettingsTest, BadNumbersAreReportedAndReadAsTheDefault) {
    struct Case {
        Key key;
        const char* stored;
        int read;
    };
    const Case cases[] = {
        {Key::Port, "0", 2002},
        {Key::Port, "70000", 2002},
        {Key::Port, "65536", 2002},
        {Key::Port, "12x", 2002},
        {Key::Port, "", 2002},
        {Key::Port, "-1", 2002},
        {Key::Port, "0x50", 2002},
        {Key::Port, "1", 1},
        {Key::Port, "65535", 65535},
        {Key::MasterPort, "0", 1799}, // what older settings dialogs stored for letters
        {Key::MasterPort, "+1800", 1799},
        {Key::MasterPort, "001800", 1799},
        {Key::MasterPort, "01800", 1800},
        {Key::DiscoverPort, "33147.5", 33147},
        {Key::DiscoverAnswerPort, "99999999999", 33148},
        {Key::InstallId, "7x", 0},
        {Key::InstallId, "-3", -3},
        {Key::Debug, "abc", 0},
    };
    for (const Case& c : cases) {
        const LoginSettings::Entry& entry = LoginSettings::Describe(c.key);
        std::string text = std::string(kHeader) + "[" + entry.section + "]\n" + entry.name + " = " +
                           c.stored + "\n";
        CapturedLog log;
        LoginSettings settings;
        OpenOwn(settings, log, text);
        std::string quoted = std::string("\"") + c.stored + "\"";
        SCOPED_TRACE(std::string(entry.name) + " = " + quoted);

        EXPECT_EQ(settings.GetNumber(c.key), c.read);
        bool bad = c.read == LoginSettings::DefaultNumber(c.key);
        EXPECT_EQ(log.LineCount(), bad ? 1u : 0u);
        if (bad) {
            EXPECT_FALSE(log.LineWith({entry.section, entry.name, quoted.c_str()}).empty());
        }
        EXPECT_EQ(ReadWholeFile(Path()), text);
    }
}

// A main register that can never be reached (no name, no address) is reported and read as
// none; the file keeps it.
TEST_F(LoginSettingsTest, ServersThatAreNoHostNameAreReportedAndReadAsNone) {
    struct Case {
        const char* stored;
        const char* read;
    };
    const Case cases[] = {
        {"kasse.local", "kasse.local"}, {"192.168.2.1", "192.168.2.1"}, {"kasse..local", ""},
        {"Kasse M\xfcller", ""},        {"-oProxyCommand=x", ""},       {"kasse 2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::string text = std::string(kHeader) + "[Logon]\nMasterServer = " + c.stored + "\n";
        CapturedLog log;
        LoginSettings settings;
        OpenOwn(settings, log, text);
        EXPECT_EQ(std::string(settings.GetText(Key::MasterServer).GetText()), c.read);
        bool bad = *c.read == 0;
        EXPECT_EQ(log.LineCount(), bad ? 1u : 0u);
        if (bad) {
            std::string quoted = std::string("\"") + c.stored + "\"";
            EXPECT_FALSE(log.LineWith({"[Logon] MasterServer", quoted.c_str()}).empty());
        }
        EXPECT_EQ(ReadWholeFile(Path()), text);
    }
}

// What a dialog may store is what reading takes without a report, kind by kind.
TEST_F(LoginSettingsTest, AcceptsWhatReadingTakes) {
    struct Case {
        Key key;
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {Key::MasterPort, "1799", true},
        {Key::MasterPort, "65535", true},
        {Key::MasterPort, "99999x", false},
        {Key::MasterPort, "99999", false},
        {Key::MasterPort, "0", false},
        {Key::MasterPort, "", false},
        {Key::MasterPort, "+1799", false},
        {Key::MasterServer, "kasse.local", true},
        {Key::MasterServer, "", true},
        {Key::MasterServer, "kasse..local", false},
        {Key::MasterServer, "kasse:1799", false},
        {Key::InstallId, "-3", true},
        {Key::InstallId, "7x", false},
        {Key::AutoSearch, "0", true},
        {Key::AutoSearch, "yes", false},
        {Key::Fingerprint, kPastedFingerprint, true},
        {Key::Fingerprint, "::", false},
        {Key::Employee, "anything at all", true},
    };
    for (const Case& c : cases) {
        const LoginSettings::Entry& entry = LoginSettings::Describe(c.key);
        SCOPED_TRACE(std::string(entry.name) + " = \"" + c.text + "\"");
        EXPECT_EQ(LoginSettings::Accepts(c.key, ryString(c.text)), c.accepted);
        // Reading the same text reports exactly what is not accepted.
        CapturedLog log;
        LoginSettings settings;
        OpenOwn(settings, log,
                std::string(kHeader) + "[" + entry.section + "]\n" + entry.name + " = " + c.text +
                    "\n");
        Read(settings, c.key);
        EXPECT_EQ(log.LineCount(), c.accepted ? 0u : 1u);
    }
}

TEST_F(LoginSettingsTest, FlagsAreOnForOneOnlyAndOtherTextsAreReported) {
    OpenWith(std::string(kHeader) + "[Logon]\nAuto = yes\nVpn = 0\n");
    EXPECT_FALSE(mSettings.GetFlag(Key::AutoSearch));
    EXPECT_EQ(mLog.LineCount(), 1u);
    EXPECT_FALSE(mLog.LineWith({"[Logon] Auto", "\"yes\""}).empty());
    EXPECT_FALSE(mSettings.GetFlag(Key::ConnectAtStart));
    EXPECT_EQ(mLog.LineCount(), 1u);
}

// Hex, colons and case as the user likes become the form the socket pins; anything else is
// reported and handed on unchanged, so that the connection refuses it.
TEST_F(LoginSettingsTest, FingerprintsAreNormalisedOnceWhenRead) {
    struct Case {
        const char* stored;
        const char* read;
        bool reported;
    };
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string tooShort = std::string(kFingerprint).substr(2);
    const std::string notHex = std::string(kFingerprint).substr(1) + "G";
    const Case cases[] = {
        {kFingerprint, kFingerprint, false},
        {kPastedFingerprint, kFingerprint, false},
        {lower.c_str(), kFingerprint, false},
        {"", "", false},
        {tooShort.c_str(), tooShort.c_str(), true},
        {notHex.c_str(), notHex.c_str(), true},
        {"::", "::", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CapturedLog log;
        LoginSettings settings;
        OpenOwn(settings, log, std::string(kHeader) + "[Remote]\nFingerprint = " + c.stored + "\n");
        ryString read = settings.GetFingerprint();
        EXPECT_EQ(std::string(read.GetText()), c.read);
        EXPECT_EQ(log.LineCount(), c.reported ? 1u : 0u);
        if (!c.reported && *c.stored) {
            EXPECT_TRUE(rySockBase::FingerprintsMatch(read.GetText(), c.stored));
        }
    }
}

TEST_F(LoginSettingsTest, SecretsAreStoredScrambledOnlyWhenAskedAndPlainOnesStillLoad) {
    OpenWith(std::string(kHeader) + "[Logon]\nPIN = 1234\n[Remote]\nPassword = alt\n");
    bool saved = false;
    EXPECT_EQ(std::string(mSettings.GetSecret(Key::Pin, saved).GetText()), "1234");
    EXPECT_TRUE(saved);

    ryString sent = mSettings.StoreSecret(Key::Pin, ryString("2468"), true);
    ryString stored = mSettings.GetText(Key::Pin);
    EXPECT_EQ(stored, sent);
    EXPECT_TRUE(stored.IsScrambled());
    EXPECT_EQ(std::string(mSettings.GetSecret(Key::Pin, saved).GetText()), "2468");

    mSettings.StoreSecret(Key::Password, ryString("geheim"), false);
    EXPECT_EQ(std::string(mSettings.GetSecret(Key::Password, saved).GetText()), "");
    EXPECT_FALSE(saved);
    EXPECT_NE(ReadWholeFile(Path()).find("Password = \n"), std::string::npos);
}

// What the window writes over a session, from a missing file: the exact text of the file.
TEST_F(LoginSettingsTest, WritesLeaveTheFileInItsFormat) {
    Open();
    // Read at start-up in this order; these three are written back when missing.
    EXPECT_EQ(mSettings.GetNumber(Key::Debug), 0);
    EXPECT_EQ(std::string(mSettings.GetText(Key::Employee).GetText()), "1");
    EXPECT_EQ(mSettings.GetNumber(Key::MasterPort), 1799);
    mSettings.SetText(Key::SearchId, "kasse_42");
    mSettings.SetText(Key::MasterServer, "192.168.2.1");
    mSettings.SetNumber(Key::MasterPort, 1800);
    mSettings.SetText(Key::Adapter, "");
    mSettings.SetFlag(Key::AutoSearch, false);
    mSettings.SetText(Key::Employee, "1003");
    mSettings.StoreSecret(Key::Pin, ryString("2468"), false);
    mSettings.SetNumber(Key::InstallId, 1007);
    mSettings.SetText(Key::User, "support");
    mSettings.StoreSecret(Key::Password, ryString("geheim"), false);

    // New keys go to the top of their section; an empty value for a missing key is not written.
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Logon]\n"
                                                            "InstId = 1007\n"
                                                            "Auto = 0\n"
                                                            "MasterServer = 192.168.2.1\n"
                                                            "Id = kasse_42\n"
                                                            "MasterPort = 1800\n"
                                                            "MitarbNr = 1003\n"
                                                            "Debug = 0\n"
                                                            "[Remote]\n"
                                                            "User = support\n");
    EXPECT_EQ(mLog.LineCount(), 0u);
}

// The keys the user should find are stored at once, in the order the program has always read
// them at start-up; values already there stay as written, good or bad, and nothing is reported.
TEST_F(LoginSettingsTest, MissingDefaultsAreStoredOnceAndStoredValuesStay) {
    Open();
    mSettings.StoreMissingDefaults();
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Logon]\n"
                                                            "MasterPort = 1799\n"
                                                            "MitarbNr = 1\n"
                                                            "Debug = 0\n");

    const std::string written = std::string(kHeader) + "[Logon]\nMitarbNr = 1003\nDebug = abc\n";
    OpenWith(written);
    mSettings.StoreMissingDefaults();
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Logon]\n"
                                                            "MasterPort = 1799\n"
                                                            "MitarbNr = 1003\n"
                                                            "Debug = abc\n");
    mSettings.StoreMissingDefaults();
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Logon]\n"
                                                            "MasterPort = 1799\n"
                                                            "MitarbNr = 1003\n"
                                                            "Debug = abc\n");
    EXPECT_EQ(mLog.LineCount(), 0u);
}

// A file as the program leaves it reads as it always did, and reading changes nothing in it.
TEST_F(LoginSettingsTest, ExistingFileReadsAsBefore) {
    OpenWith(ReadWholeFile(DataFile("login-settings.ini")));
    struct Case {
        Key key;
        const char* read;
    };
    const Case cases[] = {
        {Key::Debug, "0"},
        {Key::Employee, "1003"},
        {Key::Pin, "2468"},
        {Key::MasterServer, "192.168.2.1"},
        {Key::MasterPort, "1799"},
        {Key::Adapter, ""},
        {Key::IpAddress, "192.168.2.180"},
        {Key::Netmask, "255.255.255.0"},
        {Key::InstallId, "1007"},
        {Key::AutoSearch, "off"},
        {Key::ConnectAtStart, "on"},
        {Key::SearchId, "kasse-pc_1804289383"},
        {Key::DiscoverAddress, "255.255.255.255"},
        {Key::DiscoverPort, "33147"},
        {Key::User, "support"},
        {Key::Password, "support-demo"},
        {Key::Server, "remote.example"},
        {Key::Port, "2002"},
        {Key::PublicAddress, "remote.example"},
        {Key::Fingerprint, kFingerprint},
        {Key::CaFile, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.key), c.read) << LoginSettings::Describe(c.key).name;
    EXPECT_EQ(mLog.LineCount(), 0u);
    EXPECT_EQ(ReadWholeFile(Path()), ReadWholeFile(DataFile("login-settings.ini")));
}

// The id lists as a user may have edited them: what reads as an id, what is skipped with a
// line naming it, and that reading writes nothing.
TEST_F(LoginSettingsTest, IdListsReadTheirIdsAndReportWhatIsNone) {
    struct Case {
        const char* stored;
        std::vector<int> read;
        size_t reports;
    };
    const std::string many = [] {
        std::string text;
        for (int id = 1; id <= 502; ++id)
            text += (id > 1 ? "," : "") + std::to_string(id);
        return text;
    }();
    std::vector<int> first500;
    for (int id = 1; id <= 500; ++id)
        first500.push_back(id);
    const Case cases[] = {
        {"", {}, 0},
        {"1007", {1007}, 0},
        {" 1007 ,2001,, 3003 ", {1007, 2001, 3003}, 0},
        {"1007,1007,2001", {1007, 2001}, 0},
        {"1007,Nord,2001", {1007, 2001}, 1},
        {"0,-4,12x,2001", {2001}, 3},
        {"99999999999,7", {7}, 1},
        {many.c_str(), first500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored).substr(0, 40));
        std::string text =
            std::string(kHeader) + "[Favoriten]\nInstallationen = " + c.stored + "\n";
        CapturedLog log;
        LoginSettings settings;
        OpenOwn(settings, log, text);
        EXPECT_EQ(settings.GetIds(Key::Favourites), c.read);
        EXPECT_EQ(log.LineCount(), c.reports);
        if (c.reports > 0) {
            EXPECT_FALSE(log.LineWith({"[Favoriten] Installationen"}).empty());
        }
        EXPECT_EQ(ReadWholeFile(Path()), text);
    }
}

// Marks and uses survive a restart (new settings on the same file), in the file's format;
// what a user wrote that is no id stays in the file when the program writes the list.
TEST_F(LoginSettingsTest, FavouritesAndRecentUsesSurviveARestart) {
    Open();
    mSettings.SetFavourite(1007, true);
    mSettings.SetFavourite(2001, true);
    mSettings.SetFavourite(3003, true);
    mSettings.SetFavourite(2001, false);
    mSettings.SetFavourite(1007, true); // already one: nothing changes
    for (int id : {11, 12, 13, 11, 14, 15, 16})
        mSettings.NoteUsed(id);
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Favoriten]\n"
                                                            "Zuletzt = 16,15,14,11,13\n"
                                                            "Installationen = 1007,3003\n");

    LoginSettings restarted;
    restarted.SetLog(&mLog);
    restarted.Open(Path().c_str());
    EXPECT_EQ(restarted.GetIds(Key::Favourites), (std::vector<int>{1007, 3003}));
    EXPECT_EQ(restarted.GetIds(Key::Recent), (std::vector<int>{16, 15, 14, 11, 13}));
    EXPECT_EQ(mLog.LineCount(), 0u);

    // A history longer than the program keeps loses its oldest; an item that is no id stays.
    OpenWith(std::string(kHeader) +
             "[Favoriten]\nInstallationen = 1007,Nord,3003\nZuletzt = 1,2,x,3,4,5,6\n");
    EXPECT_EQ(mSettings.GetIds(Key::Recent), (std::vector<int>{1, 2, 3, 4, 5}));
    mSettings.SetFavourite(2001, true);
    mSettings.NoteUsed(3);
    EXPECT_EQ(ReadWholeFile(Path()), std::string(kHeader) + "[Favoriten]\n"
                                                            "Installationen = 1007,3003,2001,Nord\n"
                                                            "Zuletzt = 3,1,2,4,5,x\n");
}

TEST_F(LoginSettingsTest, NoFavouriteIsAddedBeyondTheLimit) {
    std::string full;
    for (size_t id = 1; id <= LoginSettings::kMaxFavourites; ++id)
        full += (id > 1 ? "," : "") + std::to_string(id);
    const std::string text = std::string(kHeader) + "[Favoriten]\nInstallationen = " + full + "\n";
    OpenWith(text);
    mSettings.SetFavourite(9999, true);
    EXPECT_EQ(ReadWholeFile(Path()), text);
    EXPECT_FALSE(mLog.LineWith({"9999 is not added"}).empty());
}

// The old file has neither list and stays as it is; a file with the new section reads every
// older key exactly as the old file does, which is all an older program asks of it.
TEST_F(LoginSettingsTest, FavouritesLiveInASectionOfTheirOwn) {
    const std::string old = ReadWholeFile(DataFile("login-settings.ini"));
    OpenWith(old);
    EXPECT_TRUE(mSettings.GetIds(Key::Favourites).empty());
    EXPECT_TRUE(mSettings.GetIds(Key::Recent).empty());
    std::vector<std::string> before;
    for (int key = int(Key::Debug); key < int(Key::Favourites); ++key)
        before.push_back(Read(Key(key)));
    EXPECT_EQ(mLog.LineCount(), 0u);
    EXPECT_EQ(ReadWholeFile(Path()), old);

    const std::string newer = ReadWholeFile(DataFile("login-settings-favourites.ini"));
    EXPECT_EQ(newer.rfind(old, 0), 0u) << "the newer sample adds to the old one only";
    OpenWith(newer);
    std::vector<std::string> after;
    for (int key = int(Key::Debug); key < int(Key::Favourites); ++key)
        after.push_back(Read(Key(key)));
    EXPECT_EQ(after, before);
    EXPECT_EQ(mSettings.GetIds(Key::Favourites), (std::vector<int>{1007, 2001, 3003}));
    EXPECT_EQ(mSettings.GetIds(Key::Recent), (std::vector<int>{2001, 1007}));
    EXPECT_FALSE(mLog.LineWith({"[Favoriten] Installationen", "\"Nord\""}).empty());
    EXPECT_EQ(ReadWholeFile(Path()), newer);
}

} // namespace
