#include "LoginInstance.h"

#include "LoginDlgFixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The claims of starts that share a private folder, answered on the test's GUI loop.
class LoginInstanceTest : public LoginDlgFixture {
protected:
    std::unique_ptr<LoginInstance> Instance(const char* key) const {
        return std::make_unique<LoginInstance>((mFolder.Path() + "/run/").c_str(), key);
    }
    // Asks on a thread (the answer needs this thread's loop) and pumps until it is back;
    // whileAsking runs on this thread once the question is on its way.
    bool AskToRaise(LoginInstance& later, int timeoutMs, const char* startupId = "",
                    const std::function<void()>& whileAsking = nullptr) {
        std::atomic<bool> done{false}, answered{false};
        std::thread asking([&] {
            answered = later.AskToRaise(timeoutMs, startupId);
            done = true;
        });
        if (whileAsking)
            whileAsking();
        WaitUntil([&] { return done.load(); }, timeoutMs + 5000);
        asking.join();
        return answered;
    }

    TempDir mFolder;
};

TEST_F(LoginInstanceTest, ALaterStartOfTheSameSettingsBringsTheHiddenWindowToTheFront) {
    WriteConfig("[Logon]\nAuto = 0\n");
    Open(false);
    std::unique_ptr<LoginInstance> first = Instance("settings-a");
    ASSERT_EQ(first->TryClaim(), LoginInstance::Claim::First);
    std::vector<std::string> startupIds;
    first->Listen([&](const ryString& startupId) {
        startupIds.push_back(startupId.GetText());
        Dialog().BringToFront(startupId.GetText());
        return true;
    });

    Dialog().Hide();
    std::unique_ptr<LoginInstance> later = Instance("settings-a");
    EXPECT_EQ(later->TryClaim(), LoginInstance::Claim::Running);
    EXPECT_TRUE(AskToRaise(*later, 5000, "launcher-7_TIME12345"));
    EXPECT_TRUE(Dialog().IsShown());
    // A malformed id is not passed on.
    EXPECT_TRUE(AskToRaise(*later, 5000, "two words"));
    EXPECT_EQ(startupIds, (std::vector<std::string>{"launcher-7_TIME12345", ""}));

    // Other settings are another program; once the first has ended, the next start is first.
    EXPECT_EQ(Instance("settings-b")->TryClaim(), LoginInstance::Claim::First);
    first.reset();
    EXPECT_EQ(Instance("settings-a")->TryClaim(), LoginInstance::Claim::First);
}

// The program may take a moment between taking the lock and its loop; a socket that a
// program which died left behind is replaced.
TEST_F(LoginInstanceTest, AStartingProgramIsWaitedForAndALeftSocketIsReplaced) {
    std::unique_ptr<LoginInstance> first = Instance("settings");
    {
        // A socket file as a killed program leaves it.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = first->GetSocketPath().GetText();
        mkdir((mFolder.Path() + "/run").c_str(), 0700);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    ASSERT_EQ(first->TryClaim(), LoginInstance::Claim::First);
    int raised = 0;
    std::unique_ptr<LoginInstance> later = Instance("settings");
    EXPECT_TRUE(AskToRaise(*later, 5000, "", [&] {
        Pump(300);
        first->Listen([&](const ryString&) { return ++raised > 0; });
    }));
    EXPECT_EQ(raised, 1);
}

TEST_F(LoginInstanceTest, AClosingOrSilentProgramDoesNotCountAsRaised) {
    std::unique_ptr<LoginInstance> closing = Instance("settings");
    ASSERT_EQ(closing->TryClaim(), LoginInstance::Claim::First);
    closing->Listen([](const ryString&) { return false; }); // its window is gone
    std::unique_ptr<LoginInstance> later = Instance("settings");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(AskToRaise(*later, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
        << "an answer ends the wait";
    closing.reset();

    // Claimed, but never listening on the loop: as a program that hangs.
    std::unique_ptr<LoginInstance> hung = Instance("settings");
    ASSERT_EQ(hung->TryClaim(), LoginInstance::Claim::First);
    EXPECT_FALSE(AskToRaise(*later, 300));
}

TEST_F(LoginInstanceTest, TheUpdateWaitsForTheOldProgramToEnd) {
    std::unique_ptr<LoginInstance> old = Instance("settings");
    ASSERT_EQ(old->TryClaim(), LoginInstance::Claim::First);
    std::thread ending([&old] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        old.reset();
    });
    EXPECT_EQ(Instance("settings")->TryClaim(10000), LoginInstance::Claim::First);
    ending.join();
}

TEST_F(LoginInstanceTest, AFolderThatCannotBeMadeRunsWithoutTheCheck) {
    WriteWholeFile(mFolder.File("plain"), "not a folder");
    LoginInstance blocked((mFolder.File("plain") + "/run/").c_str(), "settings");
    EXPECT_EQ(blocked.TryClaim(), LoginInstance::Claim::Alone);
    std::string longFolder = mFolder.Path() + "/" + std::string(120, 'x') + "/";
    LoginInstance tooLong(longFolder.c_str(), "settings");
    EXPECT_EQ(tooLong.TryClaim(), LoginInstance::Claim::Alone);
}

TEST(LoginInstanceStartupId, TheLaunchersIdIsTakenWhenItIsWellFormed) {
    struct Case {
        const char* activation;
        const char* startup;
        const char* taken;
    } cases[] = {
        {nullptr, "launcher-7_TIME12345", "launcher-7_TIME12345"},
        {"wayland-token", "launcher-7_TIME12345", "wayland-token"},
        {"bad token", "launcher-7_TIME12345", "launcher-7_TIME12345"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        c.activation ? setenv("XDG_ACTIVATION_TOKEN", c.activation, 1)
                     : unsetenv("XDG_ACTIVATION_TOKEN");
        c.startup ? setenv("DESKTOP_STARTUP_ID", c.startup, 1) : unsetenv("DESKTOP_STARTUP_ID");
        EXPECT_STREQ(LoginInstance::StartupIdFromEnvironment().GetText(), c.taken)
            << (c.activation ? c.activation : "-") << " / " << (c.startup ? c.startup : "-");
    }
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
    std::string tooLong(LoginInstance::kMaxStartupId + 1, 'x');
    setenv("DESKTOP_STARTUP_ID", tooLong.c_str(), 1);
    EXPECT_STREQ(LoginInstance::StartupIdFromEnvironment().GetText(), "");
    unsetenv("DESKTOP_STARTUP_ID");
}

} // namespace
