#include "FailureLockout.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One step of a scenario: move the fake clock on, then act on a key and check the answer.
struct Step {
    int64_t advanceMs;
    char action; // 'f' failed attempt, 's' successful attempt, 'l' only ask whether locked
    const char* key;
    bool expected; // 'f' and 's': admitted; 'l': locked
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void Play(const Scenario& scenario) {
    int64_t now = 1000000;
    FailureLockout lockout({3, 60, 120}, [&now] { return now; });
    int index = 0;
    for (const Step& step : scenario.steps) {
        now += step.advanceMs;
        bool result;
        if (step.action == 'l') {
            result = lockout.IsLocked(step.key);
        } else {
            result = lockout.Admit(step.key);
            if (result && step.action == 's')
                lockout.Succeeded(step.key);
            else if (result)
                lockout.Failed(step.key);
        }
        EXPECT_EQ(step.expected, result) << scenario.name << ", step " << index;
        ++index;
    }
}

TEST(FailureLockout, ThreeFailuresWithinTheWindowLockForTheLockTime) {
    const Scenario scenarios[] = {
        {"third failure locks, the right PIN is then refused unchecked",
         {{0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'l', "1001", false},
          {0, 'f', "1001", true},
          {0, 'l', "1001", true},
          {0, 's', "1001", false},
          {119999, 'l', "1001", true}}},
        {"the lock ends after its time and the count starts anew",
         {{0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {120000, 'l', "1001", false},
          {0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'l', "1001", false},
          {0, 'f', "1001", true},
          {0, 'l', "1001", true}}},
        {"failures further apart than the window never lock",
         {{0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {60000, 'f', "1001", true},
          {0, 'l', "1001", false},
          {0, 'f', "1001", true},
          {0, 'l', "1001", false}}},
        {"a success forgets earlier failures",
         {{0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 's', "1001", true},
          {0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'l', "1001", false}}},
        {"keys are counted apart",
         {{0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'f', "1001", true},
          {0, 'l', "1001", true},
          {0, 'l', "1002", false},
          {0, 's', "1002", true},
          {0, 'l', "10010", false}}},
    };
    for (const Scenario& scenario : scenarios)
        Play(scenario);
}

TEST(FailureLockout, ParallelAttemptsOnOneKeyTakeTurns) {
    FailureLockout lockout({3, 60, 120});
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(event);
    };
    ASSERT_TRUE(lockout.Admit("1001"));
    std::thread second([&] {
        if (lockout.Admit("1001")) {
            note("second admitted");
            lockout.Succeeded("1001");
        }
    });
    // Gives the second attempt every chance to overtake the first, which it must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    note("first done");
    lockout.Failed("1001");
    second.join();
    EXPECT_EQ((std::vector<std::string>{"first done", "second admitted"}), order);
    EXPECT_EQ(0, lockout.GetTrackedCount()) << "the good attempt forgot the failure";
}

TEST(FailureLockout, ForgottenKeysDoNotPileUp) {
    int64_t now = 0;
    FailureLockout lockout({3, 60, 120}, [&now] { return now; });
    for (int i = 0; i < 100; ++i)
        if (lockout.Admit(std::to_string(i).c_str()))
            lockout.Failed(std::to_string(i).c_str());
    EXPECT_EQ(100, lockout.GetTrackedCount());
    now += 60000;
    ASSERT_TRUE(lockout.Admit("fresh"));
    lockout.Failed("fresh");
    EXPECT_EQ(1, lockout.GetTrackedCount());
}

} // namespace
