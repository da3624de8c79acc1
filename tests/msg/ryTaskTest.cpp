/*
 * Exercises ryTask's message queue and run cycle, a ryThread's end as seen by a watching
 * ryEventLoop, and the rySemaphore and ryPipe underneath them. Test subclasses override the task
 * hooks: OnInit gates the loop, OnMessage records or counts, and OnExit counts runs. Messages are
 * posted before or after Start, and a "stop" message or StopLoop ends the loop. The test then
 * blocks in a bounded WaitForEnd and reads the subclass's fields only afterwards. Load tests check
 * per-sender order, posting without blocking, and that threads and descriptors return to a
 * baseline.
 */
#include "ryTask.h"

#include "ryException.h"
#include "ryPipe.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bound passed to WaitForEnd and to the semaphore wait, so a task that never ends fails its test
// instead of hanging the run.
constexpr int32_t kWait = 10000;

// Records the names of handled messages; "stop" ends the loop.
class RecordingTask : public ryTask {
public:
    // Written on the task's thread; the tests read it only after WaitForEnd has returned true.
    std::vector<std::string> handled;
    // Set to false to make OnInit fail, which must end the thread before any message is handled
    // and without OnExit.
    bool initResult = true;
    // One count per completed run; the restart test expects 2 after two runs.
    std::atomic<int> exits{0};

    bool OnInit() override { return initResult; }
    void OnExit() override { ++exits; }
    void OnMessage(ryMessage& message) override {
        // "stop" is never recorded, so handled holds only what was handled before it.
        if (message.IsNamed("stop"))
            StopLoop();
        else
            handled.push_back(message.GetName().GetText());
    }
};

ryMessage Named(const char* name) {
    return ryMessage(ryString(name));
}

// The message posted with true jumps ahead of the three already queued, so the expected order is
// first, a, b, c; the trailing stop ends the only run.
TEST(ryTaskMessages, PostedBeforeStartAreHandledInOrderAtFrontFirst) {
    RecordingTask task;
    task.PostMessage(Named("a"));
    task.PostMessage(Named("b"));
    task.PostMessage(Named("c"));
    task.PostMessage(Named("first"), true);
    task.PostMessage(Named("stop"));
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitForEnd(kWait));
    EXPECT_EQ((std::vector<std::string>{"first", "a", "b", "c"}), task.handled);
    EXPECT_EQ(1, task.exits);
}

// PostMessages takes the list's messages away (its count drops to 0) and keeps their order.
TEST(ryTaskMessages, PostMessagesMovesAListInOrder) {
    RecordingTask task;
    ryList<ryMessage> list;
    list.Append(Named("x"));
    list.Append(Named("y"));
    list.Append(Named("stop"));
    task.PostMessages(list);
    EXPECT_EQ(0, list.GetCount());
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitForEnd(kWait));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), task.handled);
}

// A second Start on a running task fails. Whether "one" is handled before the outside StopLoop is
// left unchecked. After kEnded the same object starts again, and OnExit has then run once per run.
TEST(ryTaskLifecycle, StartTwiceFailsAndAnEndedTaskRunsAgain) {
    RecordingTask task;
    ASSERT_TRUE(task.Start());
    EXPECT_FALSE(task.Start());
    EXPECT_TRUE(task.IsRunning());
    task.PostMessage(Named("one"));
    task.StopLoop();
    ASSERT_TRUE(task.WaitForEnd(kWait));
    EXPECT_EQ(ryThread::kEnded, task.GetState());

    ASSERT_TRUE(task.Start());
    task.PostMessage(Named("two"));
    task.PostMessage(Named("stop"));
    ASSERT_TRUE(task.WaitForEnd(kWait));
    EXPECT_EQ(2, task.exits);
    EXPECT_EQ(ryString("two"), ryString(task.handled.back().c_str()));
}

// The queued message must stay unhandled, and IsRegistered being false shows the task did not stay
// registered with the event loop after the failed init.
TEST(ryTaskLifecycle, FailedInitEndsTheThreadWithoutRunningTheLoop) {
    RecordingTask task;
    task.initResult = false;
    task.PostMessage(Named("never"));
    ASSERT_TRUE(task.Start());
    EXPECT_TRUE(task.WaitForEnd(kWait));
    EXPECT_TRUE(task.handled.empty());
    EXPECT_EQ(0, task.exits);
    EXPECT_FALSE(ryEventLoop::IsRegistered(&task));
}

// The queue works with no thread running. WaitForMessage(0) answers at once. TakeMessage removes
// the message with the given sequence number and hands it over, here into a unique_ptr. GetMessage
// then yields the one left, so DropMessage finds nothing to drop.
TEST(ryTaskQueue, DirectQueueAccessOutsideTheLoop) {
    RecordingTask task;
    EXPECT_FALSE(task.WaitForMessage(0));
    int32_t kept = task.PostMessage(Named("kept"));
    int32_t taken = task.PostMessage(Named("taken"));
    std::unique_ptr<ryMessage> message(task.TakeMessage(taken));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->IsNamed("taken"));
    EXPECT_TRUE(task.WaitForMessage(0));
    ryMessage out;
    EXPECT_TRUE(task.GetMessage(out));
    EXPECT_EQ(kept, out.GetSequence());
    EXPECT_FALSE(task.DropMessage(kept));
}

// The owner's loop learns of a worker's end through OnThreadTerminate.
class Watcher : public ryEventLoop {
public:
    ryThread* ended = nullptr;
    // Stopping here makes watcher.Run return once the first end is reported.
    void OnThreadTerminate(ryThread& thread) override {
        ended = &thread;
        StopLoop();
    }
};

class ShortThread : public ryThread {
public:
    // The flag is optional; the destructor sets it so a test can see the object was deleted.
    explicit ShortThread(std::atomic<bool>* deleted = nullptr) : mDeleted(deleted) {}
    ~ShortThread() override {
        if (mDeleted)
            *mDeleted = true;
    }
    void Execute() override { ran = true; }
    std::atomic<bool> ran{false};

private:
    std::atomic<bool>* mDeleted;
};

// Run blocks on the test thread until the end is reported; afterwards the ended thread is no
// longer a client of the loop.
TEST(ryThreadWatch, WatchingLoopIsToldOfTheEnd) {
    Watcher watcher;
    ShortThread thread;
    thread.SetEventLoop(&watcher);
    ASSERT_TRUE(thread.Start());
    watcher.Run();
    EXPECT_EQ(&thread, watcher.ended);
    EXPECT_EQ(ryThread::kEnded, thread.GetState());
    EXPECT_FALSE(watcher.HasClient(&thread));
}

// An auto-deleting thread is not a client before Start and is never reported to the loop; the test
// polls for up to 1000 × 10 ms until its destructor has run.
TEST(ryThreadWatch, AutoDeleteThreadDeletesItselfUnreported) {
    Watcher watcher;
    std::atomic<bool> deleted{false};
    ShortThread* thread = new ShortThread(&deleted); // deletes itself after its body
    thread->SetEventLoop(&watcher);
    thread->SetAutoDelete();
    EXPECT_EQ(0, watcher.GetClientCount());
    ASSERT_TRUE(thread->Start());
    for (int i = 0; i < 1000 && !deleted; ++i)
        usleep(10000);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(nullptr, watcher.ended);
}

// Runs until its gate is opened.
class GatedThread : public ryThread {
public:
    rySemaphore gate;
    // Blocks on the gate until the test releases it, so the waiters are in place before the end
    // happens.
    void Execute() override { gate.Wait(-1); }
};

TEST(ryThreadWatch, WaitForEndSeesTheEndThatTheWatchingLoopReports) {
    // The loop and two waiters all wait for the same end: each must learn of it.
    Watcher watcher;
    GatedThread thread;
    thread.SetEventLoop(&watcher);
    ASSERT_TRUE(thread.Start());
    std::atomic<bool> loopEnded{false};
    // Run blocks, so the loop gets its own thread while this one opens the gate.
    std::thread loop([&] {
        watcher.Run();
        loopEnded = true;
    });
    bool waited[2] = {false, false};
    std::vector<std::thread> waiters;
    for (bool& result : waited)
        waiters.emplace_back([&thread, &result] { result = thread.WaitForEnd(kWait); });
    usleep(100000); // the waiters are inside WaitForEnd
    thread.gate.Release();
    for (std::thread& waiter : waiters)
        waiter.join();
    for (int i = 0; i < 1000 && !loopEnded; ++i)
        usleep(10000);
    if (!loopEnded)
        watcher.StopLoop(); // the end never reached the loop
    loop.join();
    EXPECT_TRUE(waited[0]);
    EXPECT_TRUE(waited[1]);
    EXPECT_EQ(&thread, watcher.ended);
}

// Counts messages per sender and checks each sender's order.
class CountingTask : public ryTask {
public:
    static constexpr int kSenders = 4;
    // next[s] is the number expected next from sender s.
    std::vector<int> next = std::vector<int>(kSenders, 0);
    int outOfOrder = 0;
    int total = 0;

    void OnMessage(ryMessage& message) override {
        if (message.IsNamed("stop")) {
            StopLoop();
            return;
        }
        int sender = message.GetField("sender").ToInt();
        int number = message.GetField("n").ToInt();
        // A sender out of range, or a number skipped or repeated, counts as out of order; only an
        // in-order number advances that sender's counter.
        if (sender < 0 || sender >= kSenders || number != next[size_t(sender)])
            ++outOfOrder;
        else
            ++next[size_t(sender)];
        ++total;
    }
};

// Four threads post concurrently; a total of 40000 with no out-of-order message shows nothing is
// lost or duplicated and each sender's FIFO order survives interleaving.
TEST(ryTaskLoad, FourPostersTenThousandMessagesEachArriveOnceInOrder) {
    constexpr int kPerSender = 10000;
    CountingTask task;
    ASSERT_TRUE(task.Start());
    std::vector<std::thread> senders;
    for (int s = 0; s < CountingTask::kSenders; ++s) {
        senders.emplace_back([&task, s] {
            for (int n = 0; n < kPerSender; ++n) {
                ryMessage message(ryString("work"));
                message.SetLongField("sender", s);
                message.SetLongField("n", n);
                task.PostMessage(message);
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    task.PostMessage(Named("stop"));
    ASSERT_TRUE(task.WaitForEnd(60000));
    EXPECT_EQ(CountingTask::kSenders * kPerSender, task.total);
    EXPECT_EQ(0, task.outOfOrder);
}

TEST(ryTaskLoad, PostingMoreThanThePipeHoldsNeverBlocksAndLosesNothing) {
    // More messages than the wake-up pipe has room for, posted while the task is not running:
    // a blocking wake-up would hang this thread here.
    constexpr int kMessages = 70000;
    CountingTask task;
    for (int n = 0; n < kMessages; ++n) {
        ryMessage message(ryString("work"));
        message.SetLongField("sender", 0);
        message.SetLongField("n", n);
        task.PostMessage(message);
    }
    task.PostMessage(Named("stop"));
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitForEnd(60000));
    EXPECT_EQ(kMessages, task.total);
    EXPECT_EQ(0, task.outOfOrder);
}

// Skips names starting with '.', so "." and ".." are not counted; on /proc/self/fd this counts
// open descriptors and on /proc/self/task threads.
int CountEntries(const char* directory) {
    int count = 0;
    if (DIR* dir = opendir(directory)) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// A failed ASSERT here only returns from this helper; the unique_ptr still destroys the task on
// the way out.
void RunOneTask() {
    std::unique_ptr<RecordingTask> task(new RecordingTask);
    ASSERT_TRUE(task->Start());
    task->PostMessage(Named("a"));
    task->PostMessage(Named("b"));
    task->StopLoop();
    ASSERT_TRUE(task->WaitForEnd(kWait));
}

TEST(ryTaskLoad, FiftyTasksLeaveNoThreadOrDescriptorBehind) {
    // One round first: the process-wide child-exit pipe and any helper thread of the runtime
    // (a sanitizer's, say) exist from the first task on.
    RunOneTask();
    // Baselines are taken after the first round, so the 50 rounds below must add nothing to them.
    int descriptors = CountEntries("/proc/self/fd");
    int threads = CountEntries("/proc/self/task");
    for (int round = 0; round < 50; ++round)
        RunOneTask();
    EXPECT_EQ(descriptors, CountEntries("/proc/self/fd"));
    // Detached threads vanish from /proc a moment after their body returned.
    for (int i = 0; i < 500 && CountEntries("/proc/self/task") > threads; ++i)
        usleep(10000);
    // The baseline may still count the first round's thread on its way out.
    EXPECT_LE(CountEntries("/proc/self/task"), threads);
}

// Wait(0) fails with no token. Two releases give two tokens, which Wait(0) and Wait(-5) take one
// each. Wait(1) then waits briefly and fails. Drain discards a remaining token.
TEST(rySemaphoreTest, TokensCountAndWaitZeroReturnsAtOnce) {
    rySemaphore semaphore;
    EXPECT_FALSE(semaphore.Wait(0));
    semaphore.Release();
    semaphore.Release();
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(-5));
    EXPECT_FALSE(semaphore.Wait(1));
    semaphore.Release();
    semaphore.Drain();
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(rySemaphoreTest, WaitWakesWhenAnotherThreadReleases) {
    rySemaphore semaphore;
    std::thread releaser([&] {
        // The 20000 µs delay puts the release after Wait has started blocking, so this tests
        // waking rather than a token already present.
        usleep(20000);
        semaphore.Release();
    });
    EXPECT_TRUE(semaphore.Wait(kWait));
    releaser.join();
}

// Before Create, Peek reports nothing. Create registers the pipe with its loop. ReadAll returns
// all 100 bytes at once and false when empty. CloseRead unregisters the pipe, and a later Read
// returns 0.
TEST(ryPipeTest, WriteReadAllAndClose) {
    ryEventLoop loop;
    ryPipe pipe(&loop);
    EXPECT_FALSE(pipe.Peek(true));
    pipe.Create();
    EXPECT_TRUE(loop.HasClient(&pipe));
    EXPECT_FALSE(pipe.Peek(true));
    ryString text;
    text.Fill(100, 'z', true);
    pipe.Write(text);
    EXPECT_TRUE(pipe.Peek(true));
    ryString out;
    EXPECT_TRUE(pipe.ReadAll(out));
    EXPECT_EQ(text, out);
    EXPECT_FALSE(pipe.ReadAll(out));
    pipe.CloseRead();
    EXPECT_FALSE(loop.HasClient(&pipe));
    EXPECT_EQ(0, pipe.Read(&out, 1));
}

TEST(ryPipeTest, WriteToAClosedReaderThrows) {
    ryPipe pipe;
    pipe.Create();
    pipe.CloseRead();
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of ending
    // the process, and Write turns that into a ryException.
    signal(SIGPIPE, SIG_IGN);
    try {
        pipe.Write(ryString("x"));
        FAIL() << "no exception";
    } catch (const ryException& e) {
        EXPECT_EQ(ryString("ryPipe::Write()"), e.GetWhere());
        EXPECT_EQ(EPIPE, e.GetCode());
    }
}

} // namespace
