#include "ryEventLoop.h"

#include "ryDataQueue.h"
#include "ryException.h"
#include "ryMessageQueue.h"
#include "ryMutex.h"
#include "ryTrigger.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One child-exit pipe for the whole process, created once and never closed: the SIGCHLD
// handler writes to it without taking any lock, so its descriptor must stay valid for the
// life of the process. Every running loop polls its read end; whichever loop reads a record
// hands it to the child-process registry, which wakes the loop that owns the process.
struct ChildExitPipe {
    int read = -1;
    int write = -1;
    ChildExitPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            ThrowErrno("ryEventLoop::ryEventLoop() pipe()");
        read = fds[0];
        write = fds[1];
    }
};

ChildExitPipe& TheChildExitPipe() {
    static ChildExitPipe pipe;
    return pipe;
}

std::atomic<int> sChildExitWrite{-1};
std::atomic<ryEventLoop::ChildExitHandler> sChildExitHandler{nullptr};

struct ChildExitRecord {
    int32_t pid;
    int32_t exitCode;
};
static_assert(sizeof(ChildExitRecord) == 8, "child-exit records are 8 bytes");

// Held while ended children are reaped or while SignalChild looks at a child and signals
// it: a reaped child's id is free for another process at once, so no child may be reaped
// in between. A reaper that finds it held does not wait (it may have interrupted the
// holder's own thread): it leaves a mark, and whoever lets go of the lock reaps.
std::atomic_flag sChildLock = ATOMIC_FLAG_INIT;
std::atomic<bool> sReapLeft{false};

// Reaps every ended child and writes its record; sChildLock is held.
void ReapHeld() {
    int fd = sChildExitWrite.load(std::memory_order_relaxed);
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        ChildExitRecord record{int32_t(pid), (status >> 8) & 0xFF};
        if (fd >= 0 && write(fd, &record, sizeof record) < 0) {
            static const char kLost[] = "ryEventLoop: child-exit record lost\n";
            (void)!::write(2, kLost, sizeof kLost - 1);
        }
    }
}

// Async-signal-safe: run by the SIGCHLD handler and by SignalChild when it lets go.
void ReapChildren() {
    do {
        if (sChildLock.test_and_set()) {
            sReapLeft.store(true);
            // Taken again at once when the holder let go meanwhile (and may have missed the
            // mark); otherwise the holder sees the mark when it lets go.
            if (sChildLock.test_and_set())
                return;
        }
        ReapHeld();
        sChildLock.clear();
    } while (sReapLeft.exchange(false));
}

void OnChildSignal(int) {
    int savedErrno = errno;
    ReapChildren();
    errno = savedErrno;
}

// Both live until the process ends, never destroyed: loops are stopped from exit handlers
// too (single instances that own tasks), which may run after function-local statics are gone.
ryMutex& RegistryMutex() {
    static ryMutex* mutex = new ryMutex("ryEventLoop::sRegistryMutex");
    return *mutex;
}

ryList<ryEventLoop>& Registry() {
    static ryList<ryEventLoop>* loops = new ryList<ryEventLoop>();
    return *loops;
}

} // namespace

ryEventLoop::ryEventLoop() {
    TheChildExitPipe();
}

ryEventLoop::~ryEventLoop() {
    UnregisterLoop(this);
    mClients.Clear();
}

bool ryEventLoop::AddClient(ryEventClient* client, bool owns) {
    if (!client)
        return false;
    if (!HasClient(client))
        mClients.AppendPtr(client, owns);
    return true;
}

bool ryEventLoop::RemoveClient(ryEventClient* client, bool deleteClient) {
    return mClients.RemovePtr(client, deleteClient);
}

bool ryEventLoop::HasClient(ryEventClient* client) const {
    for (ryEventClient* registered : mClients)
        if (registered == client)
            return true;
    return false;
}

void ryEventLoop::SetTimer(int32_t ms) {
    mTimerInterval = ms > 0 ? ms : 0;
    mTimeToTimer = mTimerInterval;
    mStopWatch.Start();
}

void ryEventLoop::StopLoop() {
    ryMutexLocker locker(&RegistryMutex());
    Registry().RemovePtr(this, false);
    // The flag first: whoever wakes on the token (a wait watching the stop descriptor) must
    // find the stop requested.
    mStopRequested = true;
    mStop.Release();
}

void ryEventLoop::SigChild(int32_t pid, int32_t exitCode) {
    ChildExitRecord record{pid, exitCode};
    ssize_t written = write(TheChildExitPipe().write, &record, sizeof record);
    if (written != ssize_t(sizeof record)) {
        int error = written < 0 ? errno : EIO;
        fprintf(stderr, "ryEventLoop::SigChild() %s\n",
                ryException(error, ErrorText(error).GetText(), "ryEventLoop::SigChild() write()")
                    .GetText()
                    .GetText());
    }
}

void ryEventLoop::InstallSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0)
        ThrowErrno("ryApp()::ryApp() signal(SIGPIPE)");

    sChildExitWrite = TheChildExitPipe().write;
    struct sigaction reaper {};
    reaper.sa_handler = &OnChildSignal;
    sigemptyset(&reaper.sa_mask);
    reaper.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &reaper, nullptr) != 0)
        ThrowErrno("ryApp()::ryApp() signal(SIGCHILD)");
}

bool ryEventLoop::SignalChild(pid_t pid, int signal) {
    while (sChildLock.test_and_set())
        sched_yield(); // a reaper holds it for a few system calls
    // A child that has not been reaped keeps its id, also once it has ended.
    siginfo_t info;
    bool unreaped = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    if (unreaped)
        kill(pid, signal);
    sChildLock.clear();
    if (sReapLeft.exchange(false))
        ReapChildren();
    return unreaped;
}

void ryEventLoop::ReadChildExits() {
    ChildExitRecord record{};
    while (read(TheChildExitPipe().read, &record, sizeof record) == ssize_t(sizeof record))
        if (ChildExitHandler handler = sChildExitHandler.load())
            handler(record.pid, record.exitCode);
}

void ryEventLoop::SetChildExitHandler(ChildExitHandler handler) {
    sChildExitHandler = handler;
}

void ryEventLoop::RegisterLoop(ryEventLoop* loop) {
    ryMutexLocker locker(&RegistryMutex());
    Registry().RemovePtr(loop, false);
    Registry().AppendPtr(loop, false);
}

void ryEventLoop::UnregisterLoop(ryEventLoop* loop) {
    ryMutexLocker locker(&RegistryMutex());
    Registry().RemovePtr(loop, false);
}

ryEventLoop* ryEventLoop::GetFirstLoop() {
    ryMutexLocker locker(&RegistryMutex());
    return Registry().GetFirstMember();
}

bool ryEventLoop::IsRegistered(const ryEventLoop* loop) {
    ryMutexLocker locker(&RegistryMutex());
    for (ryEventLoop* registered : Registry())
        if (registered == loop)
            return true;
    return false;
}

int32_t ryEventLoop::AdvanceTimer(int32_t timeToTimer, int32_t elapsedMs, int32_t interval,
                                  bool& fire) {
    timeToTimer -= elapsedMs;
    fire = timeToTimer <= 0;
    if (fire && interval > 0) {
        // Skip whole missed periods at once instead of adding one interval at a time.
        int32_t behind = -timeToTimer;
        timeToTimer += (behind / interval + 1) * interval;
    }
    return timeToTimer;
}

int ryEventLoop::BuildPollSet() {
    mPollSet.clear();
    mPolledClients.clear();
    mPollSet.push_back({mStop.GetReadDescriptor(), POLLIN, 0});
    mPollSet.push_back({TheChildExitPipe().read, POLLIN, 0});
    int walked = 0;
    for (ryEventClient* client : mClients) {
        const ryEventHandle& handle = client->GetEventHandle();
        short events = client->WantsReadable() ? POLLIN : 0;
        if (handle.GetKind() == ryEventHandle::kTcpClient && client->WantsWritable())
            events |= POLLOUT;
        mPollSet.push_back({handle.GetDescriptor(), events, 0});
        mPolledClients.push_back(client);
        ++walked;
    }
    if (walked != mClients.GetCount())
        Log(0, "Fehler in Eventloop Anz: %d -> Events: %d", mClients.GetCount() + 2,
            int(mPollSet.size()));
    return int(mPollSet.size());
}

void ryEventLoop::Run() {
    for (;;) {
        int32_t timeout = -1;
        if (mTimerInterval > 0) {
            timeout = mTimeToTimer > 0 ? mTimeToTimer : 0;
            mStopWatch.Start();
        }
        timeout = LowerTimeoutForTriggers(timeout);

        int entries = BuildPollSet();
        int ready = poll(mPollSet.data(), nfds_t(entries), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            Log(0, "ryEventLoop::Run() poll : %d %s", error, ErrorText(error).GetText());
            return;
        }
        if (ready > 0) {
            if (mPollSet[0].revents) {
                mStop.TryTake();
                mStopRequested = false;
                return;
            }
            if (mPollSet[1].revents)
                ReadChildExit();
            for (int i = 2; i < entries; ++i) {
                if (mPollSet[size_t(i)].revents) {
                    Serve(mPolledClients[size_t(i) - 2], mPollSet[size_t(i)].revents);
                    break;
                }
            }
        }
        FireDueTriggers();
        if (mTimerInterval > 0) {
            bool fire = false;
            mTimeToTimer = AdvanceTimer(mTimeToTimer, mStopWatch.Elapsed(), mTimerInterval, fire);
            if (fire)
                OnTimer();
        }
        mClients.RotateFirstToEnd();
    }
}

void ryEventLoop::ReadChildExit() {
    ChildExitRecord record{};
    ssize_t got = read(TheChildExitPipe().read, &record, sizeof record);
    if (got != ssize_t(sizeof record))
        return;
    if (ChildExitHandler handler = sChildExitHandler.load())
        handler(record.pid, record.exitCode);
}

void ryEventLoop::Serve(ryEventClient* client, short revents) {
    const ryEventHandle& handle = client->GetEventHandle();
    if (revents & POLLNVAL) {
        // A closed descriptor would wake every pass: drop the client instead of spinning.
        Log(0, "ryEventLoop::Run() descriptor %d is not open, client removed",
            handle.GetDescriptor());
        RemoveClient(client, false);
        return;
    }
    if (handle.GetKind() == ryEventHandle::kSemaphore && (revents & POLLIN)) {
        char token;
        // Another reader took the token first: nothing is left to serve.
        if (read(handle.GetDescriptor(), &token, 1) != 1)
            return;
    }
    if ((revents & POLLOUT) && handle.GetKind() == ryEventHandle::kTcpClient) {
        client->DispatchWritable(*this);
        if (!HasClient(client))
            return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR))
        client->DispatchReadable(*this);
}

int32_t ryEventLoop::LowerTimeoutForTriggers(int32_t timeout) {
    for (ryEventClient* client : mClients) {
        ryTrigger* trigger = client->AsTrigger();
        if (!trigger)
            continue;
        int32_t due = trigger->TimeToDue();
        if (due >= 0 && (timeout < 0 || due < timeout))
            timeout = due;
    }
    return timeout;
}

void ryEventLoop::FireDueTriggers() {
    mClients.GetFirst();
    while (ryEventClient* client = mClients.GetNext()) {
        ryTrigger* trigger = client->AsTrigger();
        // As if it had been fired: a trigger may stand for a client other than the loop.
        if (trigger && trigger->IsDue())
            trigger->DispatchReadable(*this);
    }
}

void ryEventLoop::OnMessageQueue(ryMessageQueue& queue) {
    ryMessage message;
    if (queue.GetNext(message))
        OnMessage(message);
}

void ryEventLoop::OnDataQueue(ryDataQueue& queue) {
    ryDataBlock* block = queue.TakeNext();
    if (!block)
        return;
    if (block->IsContainer())
        OnDataContainer(block);
    else
        OnTelegram(block);
    delete block;
}

void ryEventClient::DispatchReadable(ryEventLoop& loop) {
    loop.OnEvent(*this);
}
