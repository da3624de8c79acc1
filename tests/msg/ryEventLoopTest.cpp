/*
 * Exercises ryEventLoop through small subclasses that override its callbacks (OnReadPipe, OnTimer,
 * OnMessage) to record what Run delivers and call StopLoop once enough has been seen, so each Run
 * ends by itself. The cases cover the timer arithmetic of AdvanceTimer, stopping from another
 * thread or ahead of Run, alternation between busy clients, message queue order and removal, the
 * child-exit record passed to a registered handler, and the loop registry.
 */
#include "ryEventLoop.h"

#include "ryMessageQueue.h"
#include "ryPipe.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(ryEventLoopTimer, MissedPeriodsAreSkippedNotReplayed) {
    // Each case gives the time left to the timer, the ms the last pass took and the period. A late
    // timer fires once and the rest of the period comes next: for {50, 120, 50} it is 70 ms late,
    // 70 mod 50 = 20, so 50 - 20 = 30 ms remain.
    struct Case {
        int32_t timeToTimer, elapsed, interval;
        int32_t expected;
        bool fires;
    } cases[] = {
        {50, 120, 50, 30, true}, // a 120 ms handler: one call, the next 30 ms later
        {50, 20, 50, 30, false},       {50, 50, 50, 50, true}, {5, 0, 5, 5, false},
        {5, 1000, 5, 5, true},         {1, 7, 1, 1, true},     {30, 31, 50, 49, true},
        {50, 2000000000, 50, 0, true},
    };
    for (const Case& c : cases) {
        bool fires = false;
        int32_t next = ryEventLoop::AdvanceTimer(c.timeToTimer, c.elapsed, c.interval, fires);
        // For two billion ms elapsed only the range is checked: due within one period.
        if (c.elapsed == 2000000000) {
            EXPECT_GT(next, 0);
            EXPECT_LE(next, c.interval);
        } else {
            EXPECT_EQ(c.expected, next) << c.timeToTimer << " - " << c.elapsed;
        }
        EXPECT_EQ(c.fires, fires) << c.timeToTimer << " - " << c.elapsed;
    }
}

TEST(ryEventLoopStop, IdleLoopBlocksUntilStoppedFromAnotherThread) {
    ryEventLoop loop;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        usleep(30000);
        // Set before StopLoop, so a Run that returned early would still see it false.
        stopped = true;
        loop.StopLoop();
    });
    loop.Run();
    EXPECT_TRUE(stopped);
    stopper.join();
}

// Stops are counted: had the second StopLoop been lost, the second Run would block.
TEST(ryEventLoopStop, EveryStopBeforeRunEndsOneRun) {
    ryEventLoop loop;
    loop.StopLoop();
    loop.StopLoop();
    loop.Run();
    loop.Run();
    SUCCEED();
}

// Serves pipes without draining them, so both stay readable on every pass.
class RecordingLoop : public ryEventLoop {
public:
    std::string served;
    int timerCalls = 0;
    int stopAfter = 6;

    // Reads nothing, so both pipes stay readable; 'A' marks the pipe whose write end is first.
    void OnReadPipe(ryPipe& pipe) override {
        served += pipe.GetWriteDescriptor() == first ? 'A' : 'B';
        if (int(served.size()) == stopAfter)
            StopLoop();
    }
    void OnTimer() override {
        if (++timerCalls == 3)
            StopLoop();
    }
    int first = -1;
};

TEST(ryEventLoopFairness, TwoBusyClientsAreServedAlternately) {
    RecordingLoop loop;
    ryPipe a(&loop), b(&loop);
    a.Create();
    b.Create();
    // The descriptors exist only after Create, so first is set here.
    loop.first = a.GetWriteDescriptor();
    a.Write(ryString("x"));
    b.Write(ryString("y"));
    loop.Run();
    EXPECT_EQ("ABABAB", loop.served);
}

TEST(ryEventLoopTimerRun, TimerFiresInAnIdleLoop) {
    RecordingLoop loop;
    loop.SetTimer(5);
    loop.Run();
    EXPECT_EQ(3, loop.timerCalls);
}

class MessageLoop : public ryEventLoop {
public:
    std::vector<std::string> handled;
    size_t expected = 0;
    void OnMessage(ryMessage& message) override {
        handled.push_back(message.GetName().GetText());
        if (handled.size() == expected)
            StopLoop();
    }
};

TEST(ryEventLoopQueue, MessagesAreHandledInQueueOrderWithAtFrontFirst) {
    MessageLoop loop;
    ryMessageQueue queue;
    loop.AddClient(&queue, false);
    // A second AddClient of the same queue still returns true but adds no client.
    EXPECT_TRUE(loop.AddClient(&queue, false));
    EXPECT_EQ(1, loop.GetClientCount());

    queue.Post(ryMessage(ryString("one")));
    queue.Post(ryMessage(ryString("two")));
    // The urgent message gets the next sequence, 3, even though it goes to the front.
    int32_t urgent = queue.Post(ryMessage(ryString("urgent")), true);
    int32_t dropped = queue.Post(ryMessage(ryString("dropped")));
    EXPECT_EQ(3, urgent);
    EXPECT_TRUE(queue.Drop(dropped));
    EXPECT_FALSE(queue.Drop(dropped));
    loop.expected = 3;
    loop.Run();
    EXPECT_EQ((std::vector<std::string>{"urgent", "one", "two"}), loop.handled);
    // GetCount still reports the four Posts after all were handled or dropped.
    EXPECT_EQ(4, queue.GetCount());
    loop.RemoveClient(&queue, false);
}

TEST(ryEventLoopQueue, TakeBySequenceHandsOutTheStampedMessage) {
    ryMessageQueue queue;
    ryMessage message("job\tid\t7");
    int32_t first = queue.Post(message);
    int32_t second = queue.Post(message);
    // Take removes that one message and hands over its ownership; a second Take of it yields null.
    std::unique_ptr<ryMessage> taken(queue.Take(second));
    ASSERT_TRUE(taken);
    EXPECT_EQ(second, taken->GetSequence());
    EXPECT_EQ(ryString("7"), taken->GetField("id"));
    EXPECT_EQ(nullptr, queue.Take(second));
    ryMessage out;
    EXPECT_TRUE(queue.GetNext(out));
    EXPECT_EQ(first, out.GetSequence());
    EXPECT_FALSE(queue.GetNext(out));
}

std::atomic<int32_t> sExitPid{0};
std::atomic<int32_t> sExitCode{-1};

class ChildExitLoop : public ryEventLoop {
public:
    explicit ChildExitLoop(int32_t pid) : mPid(pid) { SetTimer(5); }
    void OnTimer() override {
        // 2000 ticks of 5 ms bound the wait to about ten seconds should the record never come.
        if (sExitPid == mPid || ++mTicks > 2000)
            StopLoop();
    }

private:
    int32_t mPid;
    int mTicks = 0;
};

// Writes the code before the pid, so a loop that sees its pid also reads the right code.
void RecordChildExit(int32_t pid, int32_t exitCode) {
    sExitCode = exitCode;
    sExitPid = pid;
}

TEST(ryEventLoopChildExit, ReaperRecordReachesTheRegisteredHandler) {
    ryEventLoop::InstallSignals();
    ryEventLoop::SetChildExitHandler(&RecordChildExit);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the exit handlers and stream flushes it inherited.
    if (child == 0)
        _exit(3);
    ChildExitLoop loop(child);
    loop.Run();
    EXPECT_EQ(child, sExitPid);
    EXPECT_EQ(3, sExitCode);
    EXPECT_EQ(-1, waitpid(child, nullptr, WNOHANG)); // already reaped

    // SigChild writes an end record with no real child behind it; the next Run hands it to the
    // handler.
    loop.SigChild(4242, 9);
    ChildExitLoop direct(4242);
    direct.Run();
    EXPECT_EQ(4242, sExitPid);
    EXPECT_EQ(9, sExitCode);
    // Clearing the handler keeps later tests from writing into these atomics.
    ryEventLoop::SetChildExitHandler(nullptr);
}

TEST(ryEventLoopRegistry, FirstLoopIsTheEarliestRegisteredOne) {
    ryEventLoop a, b;
    ryEventLoop::RegisterLoop(&a);
    ryEventLoop::RegisterLoop(&b);
    EXPECT_EQ(&a, ryEventLoop::GetFirstLoop());
    // StopLoop on a registered loop also takes it out of the registry.
    a.StopLoop();
    EXPECT_FALSE(ryEventLoop::IsRegistered(&a));
    EXPECT_EQ(&b, ryEventLoop::GetFirstLoop());
    ryEventLoop::UnregisterLoop(&b);
    EXPECT_EQ(nullptr, ryEventLoop::GetFirstLoop());
}

} // namespace
