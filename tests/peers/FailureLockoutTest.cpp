/*
 * Drives FailureLockout and AttemptLimiter through scripted steps with an injected millisecond
 * clock. Every attempt calls Admit first, then Succeeded or Failed only if it was admitted;
 * IsLocked only asks. The steps read the settings {3, 60, 120} as three failures within 60 seconds
 * locking for 120 seconds. Other tests check three more things: a second Admit on one key waits
 * until the first attempt reports, keys whose failures have aged out are dropped, and
 * AttemptLimiter counts names per address and addresses across names.
 */
#include "FailureLockout.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One step of a scenario: move the fake clock on, then act on a key and check the answer.
struct Step {
    // Added to the fake clock before the step acts, so the delays in a scenario accumulate.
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
    // The clock lambda captures now by reference, so each step's advance is what the lockout reads
    // next.
    FailureLockout lockout({3, 60, 120}, [&now] { return now; });
    int index = 0;
    for (const Step& step : scenario.steps) {
        now += step.advanceMs;
        bool result;
        if (step.action == 'l') {
            result = lockout.IsLocked(step.key);
        } else {
            // A refused attempt reports neither success nor failure, so a lock is never prolonged
            // or lifted by attempts made while it holds.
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
    // In the first scenario the third failure is still admitted and only afterwards locks. The
    // next success is refused, and 119999 ms later the key is still locked, while the second
    // scenario shows that 120000 ms ends the lock. In the third scenario the third failure comes
    // 60000 ms after the first two and does not lock.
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
    // The last scenario also shows that "10010" is not matched by the locked key "1001".
    for (const Scenario& scenario : scenarios)
        Play(scenario);
}

// The first attempt is admitted and stays open until its Failed. The second thread's Admit on the
// same key must block until then, so its note always comes second, and its success then clears the
// tracked failure.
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

// Each of 100 keys gets one failure. After 60000 ms those failures are outside the window, and by
// the time the next failure is recorded on "fresh" all of them have been dropped.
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

// Attempts by name and address. 'f' failed, 's' successful (expected: admitted), 'l' only ask
// whether locked (expected: locked). A name "*<n>" stands for n failed attempts on n other names.
struct PairStep {
    char action;
    const char* name;
    const char* address;
    bool expected;
};

TEST(AttemptLimiter, LocksANameOnlyForItsAddressAndAnAddressAcrossNames) {
    const int32_t kPerName = 3;
    // kPerAddress is the number of failures from one address that locks it for every name.
    const int32_t kPerAddress = kPerName * AttemptLimiter::kSourceFactor;
    // The "*" step makes kPerAddress - 1 failures on distinct names, which leaves the address one
    // short. One more failure, on "fresh", reaches the limit.
    const std::string many = "*" + std::to_string(kPerAddress - 1);
    struct PairScenario {
        const char* name;
        std::vector<PairStep> steps;
    } scenarios[] = {
        {"failures from one address do not lock the name for another",
         {{'f', "admin", "10.0.0.9", true},
          {'f', "admin", "10.0.0.9", true},
          {'f', "admin", "10.0.0.9", true},
          {'l', "admin", "10.0.0.9", true},
          {'s', "admin", "10.0.0.9", false},
          {'l', "admin", "127.0.0.1", false},
          {'s', "admin", "127.0.0.1", true}}},
        {"failures on many names lock the address for every name",
         {{'f', many.c_str(), "10.0.0.9", true},
          {'l', "fresh", "10.0.0.9", false},
          {'f', "fresh", "10.0.0.9", true},
          {'l', "other", "10.0.0.9", true},
          {'s', "admin", "10.0.0.9", false},
          {'s', "admin", "127.0.0.1", true}}},
        {"a good login does not wipe the address's count",
         {{'f', many.c_str(), "10.0.0.9", true},
          {'s', "gast", "10.0.0.9", true},
          {'f', "fresh", "10.0.0.9", true},
          {'l', "gast", "10.0.0.9", true}}},
        {"an address is not a prefix of another",
         {{'f', "1 x", "10.0.0.1", true},
          {'f', "1 x", "10.0.0.1", true},
          {'f', "1 x", "10.0.0.1", true},
          {'l', "x", "10.0.0.1 1", false},
          {'l', "1 x", "10.0.0.1", true}}},
    };
    for (const PairScenario& scenario : scenarios) {
        int64_t now = 1000000;
        AttemptLimiter limiter({kPerName, 60, 120}, [&now] { return now; });
        int index = 0;
        for (const PairStep& step : scenario.steps) {
            // Starts true so that the "*" loop's conjunction reports whether every guess was
            // admitted.
            bool result = true;
            if (step.action == 'l') {
                result = limiter.IsLocked(step.name, step.address);
            } else if (step.name[0] == '*') {
                // The count after '*' is the number of distinct guessed names.
                for (int n = atoi(step.name + 1); n > 0; --n) {
                    std::string name = "guess" + std::to_string(n);
                    bool admitted = limiter.Admit(name.c_str(), step.address);
                    result = result && admitted;
                    if (admitted)
                        limiter.Failed(name.c_str(), step.address);
                }
            } else {
                result = limiter.Admit(step.name, step.address);
                if (result && step.action == 's')
                    limiter.Succeeded(step.name, step.address);
                else if (result)
                    limiter.Failed(step.name, step.address);
            }
            EXPECT_EQ(step.expected, result) << scenario.name << ", step " << index;
            ++index;
        }
    }
}

} // namespace
