#include "LoginInstance.h"

#include "LoginDlgFixture.h"

#include <atomic>
#include <memory>
#include <sys/file.h>
#include <thread>

namespace {

// The claims of starts that share a private folder, answered on the test's GUI loop.
class LoginInstanceTest : public LoginDlgFixture {
protected:
    std::unique_ptr<LoginInstance> Instance(const char* key) const {
        return std::make_unique<LoginInstance>((mFolder.Path() + "/run/").c_str(), key);
    }
    // Asks on a thread (the answer needs this thread's loop) and pumps until it is back.
    bool AskToRaise(LoginInstance& later, int timeoutMs) {
        std::atomic<bool> done{false}, answered{false};
        std::thread asking([&] {
            answered = later.AskToRaise(timeoutMs);
            done = true;
        });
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
    int raised = 0;
    first->Listen([&] {
        ++raised;
        Dialog().BringToFront();
    });

    Dialog().Hide();
    std::unique_ptr<LoginInstance> later = Instance("settings-a");
    EXPECT_EQ(later->TryClaim(), LoginInstance::Claim::Running);
    EXPECT_TRUE(AskToRaise(*later, 5000));
    EXPECT_TRUE(WaitUntil([&] { return raised == 1; }));
    EXPECT_TRUE(Dialog().IsShown());

    // Other settings are another program; once the first has ended, the next start is first.
    EXPECT_EQ(Instance("settings-b")->TryClaim(), LoginInstance::Claim::First);
    first.reset();
    EXPECT_EQ(Instance("settings-a")->TryClaim(), LoginInstance::Claim::First);
    EXPECT_EQ(raised, 1);
}

TEST_F(LoginInstanceTest, AProgramThatHoldsTheLockButDoesNotAnswerIsReported) {
    // Claimed, but never listening on the loop: as a program that hangs.
    std::unique_ptr<LoginInstance> hung = Instance("settings");
    ASSERT_EQ(hung->TryClaim(), LoginInstance::Claim::First);
    std::unique_ptr<LoginInstance> later = Instance("settings");
    EXPECT_EQ(later->TryClaim(), LoginInstance::Claim::Running);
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

} // namespace
