// The desktop's keyring for real: SecretServiceKeyring and RemotePasswordStore against a real
// secret service (gnome-keyring-daemon on a private D-Bus session bus), and without one (a
// private bus with no keyring on it, no bus at all). Each test has its own bus.
#include "SecretServiceKeyring.h"

#include "PrivateSessionBus.h"
#include "RemotePasswordStore.h"
#include "SessionTestSupport.h"
#include "ryCodepage.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Key = LoginSettings::Key;
using Place = RemotePasswordStore::Place;
using Status = RemotePasswordStore::Status;
using With = PrivateSessionBus::With;

const char* const kServer = "kasse.example";
// With an umlaut, which travels to the service as UTF-8 (the program's texts are Latin-1).
const char* const kPassword = "Gr\xFCn-Geheim 42";

std::string Scrambled(const char* plain) {
    ryString text(plain);
    text.Scramble(true);
    return text.GetText();
}

// Set in the process that runs one test for another.
const char* const kChildVariable = "MORVANA_KEYRING_TEST_CHILD";

// Runs the current test in a new process of this program, filtered to it; its output goes into
// the failure when it fails.
void RunInOwnProcess() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        setenv(kChildVariable, "1", 1);
        execl("/proc/self/exe", "keyring_tests", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A filter that ran nothing passes too: the test must have run.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                text.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "the test in a process of its own failed:\n"
        << text;
}

// A private bus (with a secret service or without), a keyring on it and settings on a file of
// their own, the log of all captured.
// libsecret keeps its connection to the service, and GLib the session bus connection, while
// anything refers to them, and a signal that the service sends after a blocking call stays
// queued for good, holding them: a process that used one private bus cannot be sure to reach
// the next one. So the first of these tests runs in the test program's process, each later one
// in a process of its own (CTest runs each test in a process of its own anyway).
class KeyringTest : public ::testing::Test {
protected:
    explicit KeyringTest(With with) : mWith(with) {}

    void SetUp() override {
        static bool sProcessUsed = false;
        if (sProcessUsed && !std::getenv(kChildVariable)) {
            mRanElsewhere = true;
            RunInOwnProcess();
            return;
        }
        sProcessUsed = true;
        // As the program sets it.
        ryCodepage::GetInstance()->SetCodepage("latin1");
        std::string missing = PrivateSessionBus::MissingPrograms(mWith);
        if (!missing.empty())
            GTEST_SKIP() << "not installed: " << missing
                         << "; the test needs its own D-Bus session bus and secret service";
        mBus = std::make_unique<PrivateSessionBus>(mWith);
        std::string problem;
        ASSERT_TRUE(mBus->Start(problem)) << problem;
        NewKeyring();
        mSettings.SetLog(&mLog);
    }

    void TearDown() override {
        // Disconnected from the bus before the bus goes.
        mKeyring.reset();
        mBus.reset();
    }

    // Whether the test ran in a process of its own (and its result is in already).
    bool RanElsewhere() const { return mRanElsewhere; }

    // A new keyring object, as the next start of the program has.
    void NewKeyring() {
        mKeyring.reset();
        mKeyring = std::make_unique<SecretServiceKeyring>();
        mKeyring->SetLog(&mLog);
    }

    void OpenSettings(const std::string& user, const std::string& fileValue) {
        WriteWholeFile(mDir.File("Morvana.ini"),
                       std::string("[Remote]\nServer = ") + kServer + "\nUser = " + user +
                           "\nPassword = " + fileValue + "\n",
                       0600);
        mSettings.Open(mDir.File("Morvana.ini").c_str());
    }
    std::string FileValue() { return mSettings.GetText(Key::Password).GetText(); }
    // The file's value as its reader unscrambles it.
    std::string FileSecret() {
        ryString stored(FileValue().c_str());
        stored.Unscramble();
        return stored.GetText();
    }
    std::string FileText() const { return ReadWholeFile(mDir.File("Morvana.ini")); }

    // The password must never reach the log, in any part.
    void ExpectNoPasswordInLog() const {
        EXPECT_FALSE(mLog.Contains("Geheim")) << mLog.LineWith({"Geheim"});
        EXPECT_FALSE(mLog.Contains("alt-pass")) << mLog.LineWith({"alt-pass"});
    }

    With mWith;
    bool mRanElsewhere = false;
    std::unique_ptr<PrivateSessionBus> mBus;
    TempDir mDir;
    CapturedLog mLog;
    LoginSettings mSettings;
    std::unique_ptr<SecretServiceKeyring> mKeyring;
};
class WithSecretService : public KeyringTest {
protected:
    WithSecretService() : KeyringTest(With::kSecretService) {}
};

class WithoutSecretService : public KeyringTest {
protected:
    WithoutSecretService() : KeyringTest(With::kBusOnly) {}
};

TEST_F(WithSecretService, TheKeyringStoresLooksUpReplacesAndRemovesAPassword) {
    if (RanElsewhere())
        return;
    ASSERT_TRUE(mKeyring->Available()) << mLog.LineWith({"Keyring:"});
    ryString found("vorher");
    EXPECT_FALSE(mKeyring->Lookup(ryString(kServer), ryString("support"), found));
    EXPECT_EQ(found, "");

    ASSERT_TRUE(mKeyring->Store(ryString(kServer), ryString("support"), ryString(kPassword)));
    ASSERT_TRUE(mKeyring->Lookup(ryString(kServer), ryString("support"), found));
    EXPECT_EQ(found, kPassword);
    // Entries are a user's on a server.
    EXPECT_FALSE(mKeyring->Lookup(ryString(kServer), ryString("gast"), found));
    EXPECT_FALSE(mKeyring->Lookup(ryString("andere.example"), ryString("support"), found));

    ASSERT_TRUE(mKeyring->Store(ryString(kServer), ryString("support"), ryString("Geheim neu")));
    ASSERT_TRUE(mKeyring->Lookup(ryString(kServer), ryString("support"), found));
    EXPECT_EQ(found, "Geheim neu");

    // Another keyring object (another start of the program) finds it too.
    NewKeyring();
    ASSERT_TRUE(mKeyring->Lookup(ryString(kServer), ryString("support"), found));
    EXPECT_EQ(found, "Geheim neu");

    EXPECT_TRUE(mKeyring->Remove(ryString(kServer), ryString("support")));
    EXPECT_FALSE(mKeyring->Lookup(ryString(kServer), ryString("support"), found));
    // Removing what is not there is no failure.
    EXPECT_TRUE(mKeyring->Remove(ryString(kServer), ryString("support")));
    EXPECT_FALSE(mLog.Contains("Keyring:")) << mLog.LineWith({"Keyring:"});
    ExpectNoPasswordInLog();
}

TEST_F(WithSecretService, APasswordFromTheFileMovesToTheKeyringAndTheFileHoldsNone) {
    if (RanElsewhere())
        return;
    OpenSettings("support", Scrambled("alt-pass"));
    {
        RemotePasswordStore store(mSettings, *mKeyring);
        store.SetLog(&mLog);
        ryString password;
        EXPECT_EQ(store.Load(password), Place::kFile);
        EXPECT_EQ(password, "alt-pass");
        EXPECT_EQ(store.Describe(), Status::kFileUntilNextSave);

        EXPECT_EQ(store.Save(ryString("support"), ryString(kPassword), true), Place::kKeyring);
        EXPECT_EQ(FileValue(), "");
        EXPECT_NE(FileText().find("Password = \n"), std::string::npos) << FileText();
        EXPECT_EQ(FileText().find(Scrambled(kPassword)), std::string::npos);
        EXPECT_EQ(store.Describe(), Status::kKeyring);
        EXPECT_TRUE(mLog.Contains("Password: the remote password of support on kasse.example "
                                  "moved from Morvana.ini to the desktop's keyring"));
    }

    // The next start: the keyring's, the file still empty.
    NewKeyring();
    RemotePasswordStore store(mSettings, *mKeyring);
    ryString password;
    EXPECT_EQ(store.Load(password), Place::kKeyring);
    EXPECT_EQ(password, kPassword);

    // Unchecked: gone from the keyring, and the file holds none.
    EXPECT_EQ(store.Save(ryString("support"), ryString(kPassword), false), Place::kNone);
    ryString left;
    EXPECT_FALSE(mKeyring->Lookup(ryString(kServer), ryString("support"), left));
    EXPECT_EQ(FileValue(), "");
    EXPECT_EQ(store.Load(password), Place::kNone);
    ExpectNoPasswordInLog();
}

TEST_F(WithoutSecretService, ABusWithoutAKeyringKeepsThePasswordScrambledInTheFile) {
    if (RanElsewhere())
        return;
    EXPECT_FALSE(mKeyring->Available());
    EXPECT_TRUE(mLog.Contains("Keyring: no secret service on the session bus: "))
        << mLog.LineWith({"Keyring:"});
    OpenSettings("support", "");
    RemotePasswordStore store(mSettings, *mKeyring);
    store.SetLog(&mLog);
    EXPECT_EQ(store.Describe(), Status::kFileWithoutKeyring);

    EXPECT_EQ(store.Save(ryString("support"), ryString(kPassword), true), Place::kFile);
    EXPECT_TRUE(ryString(FileValue().c_str()).IsScrambled()) << FileValue();
    EXPECT_EQ(FileSecret(), kPassword);
    EXPECT_TRUE(mLog.Contains("Password: no keyring on this desktop; the remote password of "
                              "support on kasse.example is kept scrambled in Morvana.ini"));

    ryString password;
    EXPECT_EQ(store.Load(password), Place::kFile);
    EXPECT_EQ(password, kPassword);
    EXPECT_EQ(store.Save(ryString("support"), ryString(kPassword), false), Place::kNone);
    EXPECT_EQ(FileValue(), "");
    ExpectNoPasswordInLog();
}

TEST_F(WithoutSecretService, NoBusAtAllKeepsThePasswordScrambledInTheFile) {
    if (RanElsewhere())
        return;
    mBus->SetAddress(mBus->DeadAddress());
    EXPECT_FALSE(mKeyring->Available());
    EXPECT_TRUE(mLog.Contains("Keyring: no session bus: ")) << mLog.LineWith({"Keyring:"});
    OpenSettings("support", Scrambled("alt-pass"));
    RemotePasswordStore store(mSettings, *mKeyring);
    store.SetLog(&mLog);
    ryString password;
    EXPECT_EQ(store.Load(password), Place::kFile);
    EXPECT_EQ(password, "alt-pass");
    EXPECT_EQ(store.Save(ryString("support"), ryString(kPassword), true), Place::kFile);
    EXPECT_EQ(FileSecret(), kPassword);
    EXPECT_EQ(store.Describe(), Status::kFileWithoutKeyring);
    // The reason is logged once, not at every question.
    EXPECT_EQ(mLog.Count("Keyring: no session bus"), 1u);
    ExpectNoPasswordInLog();
}

} // namespace
