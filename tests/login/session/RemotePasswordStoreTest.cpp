/*
 * Tests the remote password store, which sits between the login settings file and the desktop's
 * keyring. Save decides where a password goes, Load reads it back, and Describe and Sentence
 * report the state for the settings dialog. Each case builds a Bench: it writes a fresh [Remote]
 * section to a temporary Morvana.ini, opens the settings on it and gives settings and store one
 * captured log. A FakeKeyring stands in for the keyring and can be made absent, refusing or unable
 * to remove. The save and load tests also assert that the password text reaches neither the log
 * nor the file in plain form.
 */
#include "RemotePasswordStore.h"

#include "SessionTestSupport.h"
#include "SessionTexts.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace {

using Key = LoginSettings::Key;
using Place = RemotePasswordStore::Place;
using Status = RemotePasswordStore::Status;

// Server written into each Bench's file. Expected keyring entries are keyed by it, so an entry
// under andere.example stands for one the store must leave alone.
const char* const kServer = "kasse.example";

// A keyring in memory: entries by (server, user); it may be away, refuse to store or fail to
// remove.
class FakeKeyring : public PasswordKeyring {
public:
    using Entries = std::map<std::pair<std::string, std::string>, std::string>;

    bool Available() override { return available; }
    // Clears the output first, so a failed lookup leaves an empty password instead of the caller's
    // earlier text. An absent keyring answers like a missing entry.
    bool Lookup(const ryString& server, const ryString& user, ryString& password) override {
        password.Clear();
        if (!available)
            return false;
        // Keyed by the exact server and user texts, so an entry of another server or another user
        // is not found.
        auto found = entries.find({server.GetText(), user.GetText()});
        if (found == entries.end())
            return false;
        password = found->second.c_str();
        return true;
    }
    // Assigning through operator[] overwrites an existing entry of the same pair. That is how the
    // "older password is replaced" case ends with a single entry.
    bool Store(const ryString& server, const ryString& user, const ryString& password) override {
        if (!available || refuseStore)
            return false;
        entries[{server.GetText(), user.GetText()}] = password.GetText();
        return true;
    }
    // Erasing a pair that is not there still returns true; only absence or failRemove make Remove
    // fail.
    bool Remove(const ryString& server, const ryString& user) override {
        if (!available || failRemove)
            return false;
        entries.erase({server.GetText(), user.GetText()});
        return true;
    }

    // Switches each case sets after building the Bench. available false makes every call fail,
    // refuseStore fails only Store, and failRemove fails only Remove.
    bool available = true;
    bool refuseStore = false;
    bool failRemove = false;
    Entries entries;
};

// Uses the library's own Scramble, so cases can seed the file with a scrambled value without
// spelling that form out.
std::string Scrambled(const char* plain) {
    ryString text(plain);
    text.Scramble(true);
    return text.GetText();
}

// The store on settings in a temporary file of their own and a fake keyring, the log of both
// captured.
struct Bench {
    // The [Remote] section holds user and the file's password value as they stand.
    Bench(const std::string& user, const std::string& fileValue) {
        // Mode 0600, written before the settings open the file, so the settings read the case's
        // user and password value from the start.
        WriteWholeFile(dir.File("Morvana.ini"),
                       std::string("[Remote]\nServer = ") + kServer + "\nUser = " + user +
                           "\nPassword = " + fileValue + "\n",
                       0600);
        // The log is attached before Open, so anything the settings write while reading the file
        // lands in the same capture as the store's lines.
        settings.SetLog(&log);
        settings.Open(dir.File("Morvana.ini").c_str());
        store.SetLog(&log);
    }
    // [Remote] "Password" as the file holds it.
    std::string FileValue() { return settings.GetText(Key::Password).GetText(); }
    // The file's password unscrambled.
    std::string FilePassword() {
        // GetSecret reports through saved; the helper drops that flag and keeps only the
        // unscrambled text.
        bool saved = false;
        return settings.GetSecret(Key::Password, saved).GetText();
    }
    std::string FileText() const { return ReadWholeFile(dir.File("Morvana.ini")); }

    // Declaration order matters. dir is built first and destroyed last, and log outlives the
    // settings and the store that write to it. store is built last, from settings and keyring that
    // already exist.
    TempDir dir;
    CapturedLog log;
    LoginSettings settings;
    FakeKeyring keyring;
    RemotePasswordStore store{settings, keyring};
};

// Every way a save goes: what the file and the keyring hold afterwards, and what the log says.
TEST(RemotePasswordStore, SaveKeepsThePasswordInTheKeyringElseScrambledInTheFile) {
    struct Case {
        const char* name;
        bool available;
        bool refuseStore;
        const char* previousUser;
        std::string fileBefore;
        FakeKeyring::Entries keyringBefore;
        // save is the checkbox state passed to Save; place is what Save must return.
        bool save;
        Place place;
        // The file's password afterwards (unscrambled); empty: the value is empty.
        const char* fileAfter;
        // Compared as a whole map with the keyring afterwards, so a leftover or extra entry fails
        // the case.
        FakeKeyring::Entries keyringAfter;
        // A substring searched for in the log; short fragments pin only part of the line.
        const char* logged;
    };
    // Seeds the cases where the file already holds a scrambled password. It differs from the
    // password being saved, so old and new can be told apart.
    const std::string legacy = Scrambled("alt-geheim");
    const Case cases[] = {
        {"keyring: stored there, the file holds none",
         true,
         false,
         "support",
         "",
         {},
         true,
         Place::kKeyring,
         "",
         {{{kServer, "support"}, "Geheim 42"}},
         "Password: the remote password of support on kasse.example stored in the desktop's "
         "keyring"},
        {"no keyring: scrambled in the file",
         false,
         false,
         "support",
         "",
         {},
         true,
         Place::kFile,
         "Geheim 42",
         {},
         "Password: no keyring on this desktop; the remote password of support on "
         "kasse.example is kept scrambled in Morvana.ini"},
        {"a scrambled value from before moves to the keyring",
         true,
         false,
         "support",
         legacy,
         {},
         true,
         Place::kKeyring,
         "",
         {{{kServer, "support"}, "Geheim 42"}},
         "Password: the remote password of support on kasse.example moved from Morvana.ini to "
         "the desktop's keyring"},
        {"a plain value from before moves to the keyring",
         true,
         false,
         "support",
         "klartext",
         {},
         true,
         Place::kKeyring,
         "",
         {{{kServer, "support"}, "Geheim 42"}},
         "moved from Morvana.ini"},
        {"the keyring's older password is replaced",
         true,
         false,
         "support",
         "",
         {{{kServer, "support"}, "alt"}},
         true,
         Place::kKeyring,
         "",
         {{{kServer, "support"}, "Geheim 42"}},
         "stored in the desktop's keyring"},
        {"unchecked: removed from the keyring and the file",
         true,
         false,
         "support",
         legacy,
         {{{kServer, "support"}, "alt"}},
         false,
         Place::kNone,
         "",
         {},
         "Password: \"Passwort speichern\" is off; neither the desktop's keyring nor Morvana.ini "
         "holds a remote password of support on kasse.example"},
        {"unchecked without a keyring: the file's goes, the keyring cannot be asked",
         false,
         false,
         "support",
         legacy,
         {{{kServer, "support"}, "alt"}},
         false,
         Place::kNone,
         "",
         {{{kServer, "support"}, "alt"}},
         "(no keyring to ask)"},
        {"the keyring refuses: scrambled in the file, its older entry removed",
         true,
         true,
         "support",
         "",
         {{{kServer, "support"}, "alt"}},
         true,
         Place::kFile,
         "Geheim 42",
         {},
         "Password: the desktop's keyring did not take the remote password of support on "
         "kasse.example; it is kept scrambled in Morvana.ini"},
        {"another user: the one named before loses his entry",
         true,
         false,
         "alt",
         "",
         {{{kServer, "alt"}, "alt"}, {{"andere.example", "alt"}, "x"}},
         true,
         Place::kKeyring,
         "",
         {{{kServer, "support"}, "Geheim 42"}, {{"andere.example", "alt"}, "x"}},
         "stored in the desktop's keyring"},
        {"another user, unchecked: both entries go",
         true,
         false,
         "alt",
         "",
         {{{kServer, "alt"}, "a"}, {{kServer, "support"}, "b"}},
         false,
         Place::kNone,
         "",
         {},
         "neither the desktop's keyring nor Morvana.ini"},
    };
    // Each case gets a fresh Bench, so files, keyrings and logs never carry over. SCOPED_TRACE
    // names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.previousUser, c.fileBefore);
        // Switches and entries are set before Save, the case's only call into the store.
        bench.keyring.available = c.available;
        bench.keyring.refuseStore = c.refuseStore;
        bench.keyring.entries = c.keyringBefore;

        // Every case saves user support with the same password. Cases differ only in the previous
        // user, the file value, the keyring state and the checkbox.
        EXPECT_EQ(bench.store.Save(ryString("support"), ryString("Geheim 42"), c.save), c.place);

        // The user name is written to the settings in every outcome, including an unchecked box or
        // a different previous user.
        EXPECT_EQ(bench.settings.GetText(Key::User), "support");
        // An empty expected text means the file value must be empty. Otherwise the raw value must
        // be in scrambled form and unscramble to the expected password.
        if (*c.fileAfter) {
            EXPECT_TRUE(ryString(bench.FileValue().c_str()).IsScrambled()) << bench.FileValue();
            EXPECT_EQ(bench.FilePassword(), c.fileAfter);
        } else {
            EXPECT_EQ(bench.FileValue(), "");
        }
        // Searched in the whole file text, so a plain copy of the new password anywhere in the
        // file fails the case, not only one under the Password key.
        EXPECT_EQ(bench.FileText().find("Geheim"), std::string::npos);
        EXPECT_EQ(bench.keyring.entries, c.keyringAfter);
        // On failure the first line holding "Password:" is printed, which shows the store's actual
        // message.
        EXPECT_TRUE(bench.log.Contains(c.logged)) << bench.log.LineWith({"Password:"});
        // Only the new password is searched for; keyring values such as "alt" are not.
        EXPECT_FALSE(bench.log.Contains("Geheim")) << "the log shows the password";
    }
}

// Reading: the keyring's entry of the user on the server first, else the file's.
TEST(RemotePasswordStore, LoadAsksTheKeyringFirstThenTheFile) {
    struct Case {
        const char* name;
        bool available;
        const char* user;
        std::string fileValue;
        FakeKeyring::Entries keyring;
        Place place;
        const char* password;
    };
    // Precedence cases. An entry for the same server and user wins, and entries of another user or
    // server are ignored. An absent keyring or an empty user falls back to the file, and a plain
    // file value is returned as it stands.
    const Case cases[] = {
        {"the keyring's entry before the file's",
         true,
         "support",
         Scrambled("aus-der-datei"),
         {{{kServer, "support"}, "aus dem Schl\xFCsselbund"}},
         Place::kKeyring,
         "aus dem Schl\xFCsselbund"},
        {"no entry of this user: the file's",
         true,
         "support",
         Scrambled("aus-der-datei"),
         {{{kServer, "alt"}, "x"}, {{"andere.example", "support"}, "y"}},
         Place::kFile,
         "aus-der-datei"},
        {"a plain value from before", true, "support", "klartext", {}, Place::kFile, "klartext"},
        {"no keyring: the file's",
         false,
         "support",
         Scrambled("aus-der-datei"),
         {{{kServer, "support"}, "z"}},
         Place::kFile,
         "aus-der-datei"},
        {"no user name: the keyring is not asked",
         true,
         "",
         Scrambled("aus-der-datei"),
         {{{kServer, ""}, "z"}},
         Place::kFile,
         "aus-der-datei"},
        {"none anywhere", true, "support", "", {}, Place::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.user, c.fileValue);
        bench.keyring.available = c.available;
        bench.keyring.entries = c.keyring;
        // Preset to a non-empty text, so "none anywhere" shows that Load empties the output rather
        // than leaving it untouched.
        ryString password("vorher");
        EXPECT_EQ(bench.store.Load(password), c.place);
        EXPECT_EQ(password, c.password);
        // The *c.password guard skips the check when nothing is expected, because Contains("") is
        // true as soon as the log has any line.
        EXPECT_FALSE(bench.log.Contains(c.password) && *c.password) << "the log shows it";
    }
}

// What the settings dialog says, in every state.
TEST(RemotePasswordStore, DescribeSaysWhereTheSavedPasswordIsKept) {
    {
        // With an empty file value and an available keyring the report is kKeyring. Turning the
        // keyring off, with no other call, changes it, so Describe looks at the keyring when
        // called rather than at construction.
        Bench bench("support", "");
        EXPECT_EQ(bench.store.Describe(), Status::kKeyring);
        bench.keyring.available = false;
        EXPECT_EQ(bench.store.Describe(), Status::kFileWithoutKeyring);
    }
    // A scrambled file value with a working keyring is reported as waiting for the next save. That
    // save moves the value, and the report becomes kKeyring.
    Bench bench("support", Scrambled("alt"));
    EXPECT_EQ(bench.store.Describe(), Status::kFileUntilNextSave);
    bench.store.Save(ryString("support"), ryString("neu"), true);
    EXPECT_EQ(bench.store.Describe(), Status::kKeyring);

    // After a refused store the file holds the password and the keyring is available. Describe
    // still tells this apart from kFileUntilNextSave, so the store keeps the refusal until a later
    // save succeeds.
    bench.keyring.refuseStore = true;
    bench.store.Save(ryString("support"), ryString("neuer"), true);
    EXPECT_EQ(bench.store.Describe(), Status::kFileKeyringRefused);
    bench.keyring.refuseStore = false;
    bench.store.Save(ryString("support"), ryString("neuer"), true);
    EXPECT_EQ(bench.store.Describe(), Status::kKeyring);

    // kKeyring is checked against its literal text; the other statuses are checked against the
    // SessionTexts constants.
    EXPECT_STREQ(RemotePasswordStore::Sentence(Status::kKeyring),
                 "Ein gespeichertes Passwort f\xFCr den Fernzugang liegt im Schl\xFC"
                 "sselbund des Desktops.");
    EXPECT_STREQ(RemotePasswordStore::Sentence(Status::kFileWithoutKeyring),
                 SessionTexts::kPasswordInFileWithoutKeyring);
    // Pins a fragment of that constant naming Morvana.ini. Otherwise only the pointer identity to
    // Sentence's result would be tested.
    EXPECT_NE(std::string(SessionTexts::kPasswordInFileWithoutKeyring)
                  .find("verschleiert in Morvana.ini, weil kein Schl\xFC"
                        "sselbund"),
              std::string::npos);
    EXPECT_STREQ(RemotePasswordStore::Sentence(Status::kFileKeyringRefused),
                 SessionTexts::kPasswordInFileKeyringRefused);
    EXPECT_STREQ(RemotePasswordStore::Sentence(Status::kFileUntilNextSave),
                 SessionTexts::kPasswordInFileUntilNextSave);
}

// A save that found the keyring refusing, then taking the password: the file is emptied once
// the keyring holds it, and a later start reads the keyring's.
TEST(RemotePasswordStore, AFileValueLeftByARefusingKeyringMovesAtTheNextSave) {
    // The first save finds the keyring refusing and leaves "erst" scrambled in the file. The
    // second, taken by the keyring, must also clear that value, so Load then answers kKeyring with
    // "dann".
    Bench bench("support", "");
    bench.keyring.refuseStore = true;
    EXPECT_EQ(bench.store.Save(ryString("support"), ryString("erst"), true), Place::kFile);
    EXPECT_EQ(bench.FilePassword(), "erst");
    bench.keyring.refuseStore = false;
    EXPECT_EQ(bench.store.Save(ryString("support"), ryString("dann"), true), Place::kKeyring);
    EXPECT_EQ(bench.FileValue(), "");
    ryString password;
    EXPECT_EQ(bench.store.Load(password), Place::kKeyring);
    EXPECT_EQ(password, "dann");
}

} // namespace

namespace {

// Unchecked while the keyring cannot remove its entry: the file's value goes all the same, and
// the log says that the keyring kept its own.
TEST(RemotePasswordStore, UncheckedWithAKeyringThatCannotRemoveEmptiesTheFileAndSaysSo) {
    Bench bench("support", Scrambled("alt-geheim"));
    bench.keyring.failRemove = true;
    bench.keyring.entries = {{{kServer, "support"}, "alt-geheim"}};
    // Both places hold the old password and Remove fails. Save still returns kNone and empties the
    // file, and its log line says the keyring kept its entry.
    EXPECT_EQ(bench.store.Save(ryString("support"), ryString("Geheim 42"), false), Place::kNone);
    EXPECT_EQ(bench.FileValue(), "");
    EXPECT_TRUE(bench.log.Contains("Password: \"Passwort speichern\" is off; Morvana.ini holds no "
                                   "remote password of support on kasse.example, the desktop's "
                                   "keyring could not remove its own"))
        << bench.log.LineWith({"Password:"});
    EXPECT_FALSE(bench.log.Contains("Geheim"));
}

} // namespace
