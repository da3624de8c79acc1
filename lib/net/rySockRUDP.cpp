/*
 * Runs a reliable-datagram endpoint over one UDP socket on its own event loop. OnInit opens the
 * socket and lays out the receive area; OnReadUDPSocket reads batches, decrypts each datagram in
 * place and hands the batch to mEndpoint; Flush collects the endpoint's outgoing datagrams,
 * encrypts them and sends them, joined into kernel-cut runs where the kernel allows. mTrigger is
 * at once the wake-up from other threads, the timer for the endpoint's next deadline and the
 * signal to serve work requests. Other threads hand works over through WorkRequests kept on their
 * own stacks, guarded by mWorkMutex and answered through mWorkAnswered; an adopted work's event
 * clients join the loop, and its session's changes queue it to run OnSessionChange on the socket
 * thread.
 */
#include "rySockRUDP.h"

#include "ryDeadline.h"
#include "ryException.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace {

// Big enough for a few thousand datagrams in flight on a fast path.
constexpr int32_t kSocketBuffer = 8 * 1024 * 1024;
// How long a full send buffer may hold the socket's task before the rest of a batch is dropped
// (and later sent again as lost).
constexpr int kSendWaitMs = 20;

} // namespace

// The object is its own event loop, passed to rySockUDP along with port 0; both batch arrays hold
// kBatch entries.
rySockRUDP::rySockRUDP()
    : rySockUDP(static_cast<ryEventLoop*>(this), 0), mOutgoing(new rySockRUDPOutgoing[kBatch]),
      mDatagrams(new rySockUDPDatagram[kBatch]) {
    // The socket's thread sends what its works wrote when they are done; others wake it.
    mEndpoint.SetWakeUp([this] {
        // On the socket thread every callback ends in Flush, so only other threads need to fire
        // the trigger.
        if (!OnSocketThread())
            mTrigger.Fire();
    });
    mEndpoint.SetAcceptHandler([this] { mAcceptEvent.TryRelease(); });
    mEndpoint.SetCloseWait(kCloseWaitMs);
}

// Waits for the loop thread to end, so OnExit has dropped the works and closed the socket before
// any member is destroyed.
rySockRUDP::~rySockRUDP() {
    StopLoop();
    WaitForEnd(-1);
}

// Microseconds on the monotonic clock, the endpoint's time base: 2 s and 500000000 ns give
// 2500000.
int64_t rySockRUDP::Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void rySockRUDP::SetDestination(const char* host, int port) {
    mHost = host ? host : "";
    mHostPort = port;
}

// A null key or one under 16 bytes raises; the raw bytes are kept as well, so that HasKey can
// compare a later key against them.
void rySockRUDP::SetKey(const char* keyText, int32_t length) {
    if (!keyText || length < 16)
        ThrowException(-1, "Key shorter than 16 bytes", "rySockRUDP::SetKey()");
    mCipher.MakeKey(keyText, nullptr, 16, 32);
    std::memcpy(mKeyBytes, keyText, sizeof mKeyBytes);
}

// Only the stored bytes are compared, so a longer text that starts with them counts as the same
// key.
bool rySockRUDP::HasKey(const char* keyText, int32_t length) const {
    return keyText && length >= 16 && std::memcmp(mKeyBytes, keyText, sizeof mKeyBytes) == 0;
}

// Runs on the loop thread as it starts. Any failure is caught, so mOpened is released in every
// case and WaitUntilOpen never hangs; returning false reports the failure to the loop.
bool rySockRUDP::OnInit() {
    Log(1, "rySockRUDP::OnInit()");
    try {
        Open();
        SetBufferSizes(kSocketBuffer, kSocketBuffer);
        // With the kernel joining datagrams, each entry of a batch takes up to 64 KB.
        mCoalescing = mSegmenting && SetReceiveCoalescing(true);
        // Without coalescing, the area is kBatch entries of kReadSize bytes; with it,
        // kCoalescedBatch entries of kCoalescedArea bytes.
        mReceiveCount = mCoalescing ? kCoalescedBatch : kBatch;
        int32_t capacity = mCoalescing ? kCoalescedArea : rySockRUDPPacket::kReadSize;
        mReceiveArea.reset(new uint8_t[size_t(mReceiveCount) * size_t(capacity)]);
        for (int32_t i = 0; i < mReceiveCount; ++i) {
            mDatagrams[i].data = mReceiveArea.get() + size_t(i) * size_t(capacity);
            mDatagrams[i].capacity = capacity;
        }
        AddClient(&mTrigger, false);
        // OnSocketThread compares against this id, to tell loop callbacks from calls made by other
        // threads.
        mSocketThread = std::this_thread::get_id();
        // Set under the lock that AskWorkThread reads it under; from here on, requests are queued.
        std::lock_guard<std::mutex> lock(mWorkMutex);
        mWorkThreadRuns = true;
    } catch (ryException& e) {
        LogException(e, "rySockRUDP::OnInit()");
        mOpenFailed = true;
    }
    mOpened.TryRelease();
    return !mOpenFailed;
}

// EndWorks comes first: it takes the works' clients out of the loop and answers blocked requesters
// before the trigger and the socket go.
void rySockRUDP::OnExit() {
    Log(1, "rySockRUDP::OnExit()");
    EndWorks();
    RemoveClient(&mTrigger, false);
    Close();
}

// The one release is taken and then given back, so every waiter, now or later, passes.
bool rySockRUDP::WaitUntilOpen(int32_t ms) {
    if (!mOpened.Wait(ms))
        return false;
    mOpened.TryRelease(); // for the next waiter
    return !mOpenFailed;
}

// Datagram pointers in mIncoming point into the receive area, so each batch goes to the endpoint
// before the next ReceiveBatch overwrites it.
void rySockRUDP::OnReadUDPSocket(rySockUDP&) {
    try {
        // A bounded number of batches, so that writers' wake-ups and timers get their turn.
        for (int round = 0; round < 16; ++round) {
            int32_t count = ReceiveBatch(mDatagrams.get(), mReceiveCount);
            int64_t now = Now();
            mIncoming.clear();
            for (int32_t i = 0; i < count; ++i) {
                const rySockUDPDatagram& entry = mDatagrams[i];
                // A joined entry holds datagrams of one size, the last perhaps shorter.
                int32_t step = entry.segment > 0 ? entry.segment : std::max(entry.length, 1);
                for (int32_t at = 0; at < std::max(entry.length, 1); at += step)
                    Decrypt(entry.data + at, std::min(step, entry.length - at), entry.address, now);
            }
            // The whole batch under one lock of the core.
            mEndpoint.Receive(mIncoming.data(), int32_t(mIncoming.size()), now);
            // A batch that is not full means the socket is drained for now.
            if (count < mReceiveCount)
                break;
        }
    } catch (ryException& e) {
        LogException(e, "rySockRUDP::OnReadUDPSocket()");
    }
    // Runs even after an exception, so works and pending output are not held back by a bad read.
    RunChangedWorks();
    Flush();
}

// An empty datagram, or one whose length is not a whole number of cipher blocks, is logged through
// mSizeLog and dropped; the rest are decrypted in place.
void rySockRUDP::Decrypt(uint8_t* data, int32_t length, const sockaddr_in& from, int64_t now) {
    if (length % rySockRUDPPacket::kBlockSize != 0 || length == 0) {
        LogLimited(mSizeLog, now, "rySockRUDP::OnReadUDPSocket() packetsize failure %d", length);
        return;
    }
    mCipher.Decrypt(data, data, length, ryRijndael::ECB);
    mIncoming.push_back({data, length, from});
}

// Other triggers belong to adopted works and are routed like any client event. The own trigger is
// reset before serving, so a fire that comes during the work still wakes the loop again.
void rySockRUDP::OnTrigger(ryTrigger& trigger) {
    if (&trigger != &mTrigger) {
        OnEvent(trigger);
        return;
    }
    trigger.Reset();
    ServeWorks();
    Flush();
}

// Passes an event to the work that registered that client; works and output are handled afterwards
// either way.
void rySockRUDP::OnEvent(ryEventClient& client) {
    auto served = mWorkClients.find(&client);
    if (served != mWorkClients.end())
        served->second->OnEvent(client);
    RunChangedWorks();
    Flush();
}

// False on the socket thread, after the loop has ended, at the work limit or when the work is
// adopted already.
bool rySockRUDP::AdoptWork(rySockRUDPSession* session, rySockRUDPWork* work) {
    WorkRequest request{work, session};
    return AskWorkThread(request) && request.adopted;
}

// Blocks until the socket thread has dropped the work; it does nothing on the socket thread itself
// or after the loop has ended.
void rySockRUDP::DropWork(rySockRUDPWork* work) {
    WorkRequest request{work, nullptr};
    AskWorkThread(request);
}

void rySockRUDP::SetWorkLimit(int32_t works) {
    std::lock_guard<std::mutex> lock(mWorkMutex);
    mWorkLimit = works;
}

// Refused on the socket thread, which would otherwise wait for itself. The request lives on this
// stack and is only read back after the socket thread has set done under the same mutex.
bool rySockRUDP::AskWorkThread(WorkRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        if (!mWorkThreadRuns || OnSocketThread())
            return false;
        mWorkRequests.push_back(&request);
    }
    mTrigger.Fire();
    std::unique_lock<std::mutex> lock(mWorkMutex);
    mWorkAnswered.wait(lock, [&request] { return request.done; });
    return true;
}

// The queue is swapped out under the lock, so adopting and dropping run without it, and the limit
// is read once for the whole pass.
void rySockRUDP::ServeWorks() {
    std::vector<WorkRequest*> requests;
    int32_t limit;
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        requests.swap(mWorkRequests);
        limit = mWorkLimit;
    }
    if (!requests.empty()) {
        for (WorkRequest* request : requests) {
            // A request without a session is a drop; an adopt request over the limit or for a work
            // already held is answered with adopted still false.
            if (!request->session)
                Drop(request->work);
            else if (int32_t(mWorks.size()) < limit && !mWorks.count(request->work))
                Adopt(*request);
        }
        // done is set under the mutex that the waiters' predicate reads it under; once notified, a
        // caller may return and its request is gone.
        std::lock_guard<std::mutex> lock(mWorkMutex);
        // The requests live on their callers' stacks: not touched once answered.
        for (WorkRequest* request : requests)
            request->done = true;
        mWorkAnswered.notify_all();
    }
    RunChangedWorks();
}

// Each of the work's clients joins the loop and is mapped back to the work, so OnEvent can route
// its events.
void rySockRUDP::Adopt(WorkRequest& request) {
    rySockRUDPWork* work = request.work;
    AdoptedWork& adopted = mWorks[work];
    adopted.session = request.session;
    work->GetClients(adopted.clients);
    for (ryEventClient* client : adopted.clients) {
        AddClient(client, false);
        mWorkClients[client] = work;
    }
    request.adopted = true;
    // Its first run comes with the next changes, whether its session changed or not.
    NoteChange(work);
    adopted.session->SetNotify([this, work] { NoteChange(work); });
}

// The notify hook is cleared first, so the session no longer queues this work.
void rySockRUDP::Drop(rySockRUDPWork* work) {
    auto adopted = mWorks.find(work);
    if (adopted == mWorks.end())
        return;
    // Back to the event descriptor: the owner waits on it again.
    adopted->second.session->SetNotify(nullptr);
    for (ryEventClient* client : adopted->second.clients) {
        RemoveClient(client, false);
        mWorkClients.erase(client);
    }
    mWorks.erase(adopted);
    // Other threads push to mChangedWorks, so queued entries for this work are removed under the
    // lock.
    std::lock_guard<std::mutex> lock(mWorkMutex);
    mChangedWorks.erase(std::remove(mChangedWorks.begin(), mChangedWorks.end(), work),
                        mChangedWorks.end());
}

// May run on any thread, from a session's notify hook. The socket thread runs changed works at the
// end of each callback, so only other threads fire the trigger.
void rySockRUDP::NoteChange(rySockRUDPWork* work) {
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        mChangedWorks.push_back(work);
    }
    if (!OnSocketThread())
        mTrigger.Fire();
}

// Works run outside the lock from mDueWorks, so a run that changes its session queues into
// mChangedWorks again; only works still adopted are run.
void rySockRUDP::RunChangedWorks() {
    // A work's run may change its session again: a few rounds, then the next pass.
    for (int round = 0; round < 8; ++round) {
        {
            std::lock_guard<std::mutex> lock(mWorkMutex);
            if (mChangedWorks.empty())
                return;
            mDueWorks.swap(mChangedWorks);
        }
        for (rySockRUDPWork* work : mDueWorks)
            if (mWorks.count(work))
                work->OnSessionChange();
        mDueWorks.clear();
    }
    // Reached only when changes were still queued after eight rounds: the loop comes back for them
    // instead of spinning here.
    mTrigger.Fire();
}

// The keys are copied first because Drop erases from mWorks. Queued requests are then answered
// unadopted, and no new ones are taken, so no caller waits for ever.
void rySockRUDP::EndWorks() {
    std::vector<rySockRUDPWork*> works;
    for (const auto& adopted : mWorks)
        works.push_back(adopted.first);
    for (rySockRUDPWork* work : works)
        Drop(work);
    std::lock_guard<std::mutex> lock(mWorkMutex);
    mWorkThreadRuns = false;
    for (WorkRequest* request : mWorkRequests)
        request->done = true;
    mWorkRequests.clear();
    mWorkAnswered.notify_all();
}

// The wake-up is cleared before collecting, so output written during collection asks for another
// wake-up.
void rySockRUDP::Flush() {
    try {
        mEndpoint.ClearWakeUp();
        for (;;) {
            int32_t count = mEndpoint.Collect(mOutgoing.get(), kBatch, Now());
            Send(count);
            // A full batch may mean more is waiting, so collection repeats until a batch comes
            // back short.
            if (count < kBatch)
                break;
        }
    } catch (ryException& e) {
        LogException(e, "rySockRUDP::OnTimer()");
    }
    // exchange lets only one pass release mDrained while a drain is wanted.
    if (mDrainWanted && mEndpoint.GetReleasedCount() == 0 && mDrainWanted.exchange(false))
        mDrained.TryRelease();
    ArmTimer();
}

// All datagrams are encrypted in place first, so runs and singles send ready bytes.
void rySockRUDP::Send(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        rySockRUDPOutgoing& out = mOutgoing[i];
        mCipher.Encrypt(out.data, out.data, out.length, ryRijndael::ECB);
    }
    int32_t first = 0;
    while (first < count) {
        // A run of datagrams to one address, all of one size but the last: the kernel cuts
        // them from one buffer.
        int32_t end = first + 1;
        int32_t size = mOutgoing[first].length;
        // A run grows while the address and size match, and ends with the first shorter datagram:
        // lengths 1200, 1200, 1200, 500, 1200 give one run of four, and the last 1200 starts the
        // next run.
        while (mSegmenting && end < count && end - first < kMaxSegments &&
               mOutgoing[end].length <= size &&
               std::memcmp(&mOutgoing[end].address, &mOutgoing[first].address,
                           sizeof(sockaddr_in)) == 0) {
            ++end;
            if (mOutgoing[end - 1].length < size)
                break;
        }
        // What could not go counts as lost: the retransmission rules take over.
        if (end - first > 1)
            SendRun(first, end);
        else
            SendSingles(first, end);
        first = end;
    }
}

// Every piece is cut at the first datagram's length. Errors that show the kernel cannot cut
// datagrams turn segmenting off for the rest of the socket's life and send this run one by one.
bool rySockRUDP::SendRun(int32_t first, int32_t end) {
    // The kernel joins the datagrams where they are and cuts them again.
    iovec pieces[kMaxSegments];
    for (int32_t i = first; i < end; ++i)
        pieces[i - first] = iovec{mOutgoing[i].data, size_t(mOutgoing[i].length)};
    for (;;) {
        int error = 0;
        if (SendSegments(mOutgoing[first].address, pieces, end - first, mOutgoing[first].length,
                         &error))
            return true;
        if (error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP) {
            Log(1, "rySockRUDP::SendPacket() the kernel does not cut datagrams (%s)",
                ErrorText(error).GetText());
            mSegmenting = false;
            return SendSingles(first, end);
        }
        if (!WaitToSend(error))
            return false;
    }
}

// SendBatch reports how many went. A full buffer that stays full gives up on the rest; any other
// error skips the datagram that failed and carries on with the others.
bool rySockRUDP::SendSingles(int32_t first, int32_t end) {
    rySockUDPDatagram datagrams[kBatch];
    int32_t count = end - first;
    for (int32_t i = 0; i < count; ++i) {
        const rySockRUDPOutgoing& out = mOutgoing[first + i];
        datagrams[i].address = out.address;
        datagrams[i].data = const_cast<uint8_t*>(out.data);
        datagrams[i].length = out.length;
    }
    int32_t sent = 0;
    while (sent < count) {
        int error = 0;
        sent += SendBatch(datagrams + sent, count - sent, &error);
        if (sent == count)
            break;
        if (WaitToSend(error))
            continue;
        if (error == EAGAIN || error == ENOBUFS || error == EWOULDBLOCK)
            return false;
        ++sent; // this one is lost; the others may still go
    }
    return true;
}

// True means try again: the buffer was full and turned writable within kSendWaitMs. Every other
// error is logged and gives false.
bool rySockRUDP::WaitToSend(int error) {
    if (error == EAGAIN || error == ENOBUFS || error == EWOULDBLOCK) {
        // The kernel's buffer is full: wait for room a little, else leave the rest to the
        // retransmission rules.
        if (Poll(POLLOUT, kSendWaitMs) > 0)
            return true;
        Log(0x8000, "rySockRUDP::SendPacket() send buffer full, datagrams dropped");
        return false;
    }
    Log(0x8000, "rySockRUDP::SendPacket() %s", ErrorText(error).GetText());
    return false;
}

// NextDeadline is in microseconds; a negative value means nothing is due, and a deadline already
// passed fires the trigger at once.
void rySockRUDP::ArmTimer() {
    int64_t now = Now();
    int64_t deadline = mEndpoint.NextDeadline(now);
    if (deadline < 0) {
        mTrigger.SetDue(0);
        return;
    }
    if (deadline <= now) {
        mTrigger.Fire();
        return;
    }
    // Rounded up so the timer never fires early: a deadline 1500 µs away gives 2 ms. The cap of
    // one day keeps the value inside int32_t.
    int64_t ms = (deadline - now + 999) / 1000;
    mTrigger.SetDue(int32_t(std::min<int64_t>(ms, 24 * 3600 * 1000)));
}

// Only "senddata" messages count; an empty host or port 0 is ignored, and the data goes out
// through SendTo, not through the endpoint.
void rySockRUDP::OnMessage(ryMessage& message) {
    if (message.GetName().CompareNoCase("senddata") != 0)
        return;
    try {
        ryString host = message.GetField("host");
        int port = message.GetField("port").ToInt();
        if (host.IsEmpty() || port == 0)
            return;
        const ryString& data = message.GetField("data");
        SendTo(ResolveAddress(host.GetText(), port), data.GetText(), data.GetLength());
    } catch (ryException&) {
        // As promised to the sender: errors are ignored.
    }
}

// Blocks until the session is established, closes or is cancelled; in every failing case the
// session is removed before raising.
rySockRUDPSession* rySockRUDP::OpenSession(const char* host, int port, int cancelDescriptor) {
    sockaddr_in peer = ResolveAddress(host, port);
    rySockRUDPSession* session = mEndpoint.OpenSession(peer);
    bool cancelled = false;
    try {
        while (!session->IsEstablished() && !session->IsClosed() && !cancelled)
            cancelled = !WaitForAnswer(*session, cancelDescriptor);
    } catch (ryException&) {
        // No descriptor to wait on (the process has run out of them).
        mEndpoint.RemoveSession(session);
        throw;
    }
    if (session->IsEstablished())
        return session;
    mEndpoint.RemoveSession(session);
    if (cancelled)
        ThrowException(-1, "Cancelled", "rySockRUDP::OpenSession()");
    ryString text;
    text.Format("No answer from %s:%d", host, port);
    ThrowException(-1, text.GetText(), "rySockRUDP::OpenSession()");
}

// Without a cancel descriptor it waits on the session's event alone, for as long as it takes. Any
// event on the cancel descriptor, or a poll failure other than EINTR, counts as a cancel.
bool rySockRUDP::WaitForAnswer(rySockRUDPSession& session, int cancelDescriptor) {
    if (cancelDescriptor < 0) {
        session.WaitEvent(-1);
        return true;
    }
    pollfd fds[2] = {{session.GetEventDescriptor(), POLLIN, 0}, {cancelDescriptor, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (fds[1].revents)
        return false;
    // The event is cleared before OpenSession checks the session's state again.
    session.ClearEvent();
    return true;
}

rySockRUDPSession* rySockRUDP::AcceptSession() {
    rySockRUDPSession* session = mEndpoint.AcceptSession();
    if (!session)
        return nullptr;
    // Lowers the accept event that the endpoint's accept handler raised.
    mAcceptEvent.TryTake();
    Log(1, "rySockRUDP::AcceptSession() Id: %d", session->GetId());
    return session;
}

void rySockRUDP::ReleaseSession(rySockRUDPSession* session) {
    mEndpoint.Release(session);
}

void rySockRUDP::RefuseSession(rySockRUDPSession* session) {
    mEndpoint.Refuse(session);
}

// Returns at once when the endpoint's released count is 0. mDrained is emptied before mDrainWanted
// is set, so an old release is not taken for this one; each wake-up asks again, because the count
// can rise between passes. True only when the count has reached 0.
bool rySockRUDP::WaitUntilReleased(int32_t ms) {
    if (mEndpoint.GetReleasedCount() == 0)
        return true;
    mDrained.Drain();
    mDrainWanted = true;
    mTrigger.Fire();
    ryDeadline deadline(ms);
    while (mEndpoint.GetReleasedCount() > 0) {
        int32_t left = deadline.LeftMs();
        if (left == 0 || !mDrained.Wait(left))
            break;
        mDrainWanted = true;
        mTrigger.Fire();
    }
    mDrainWanted = false;
    return mEndpoint.GetReleasedCount() == 0;
}

void rySockRUDP::CloseSession(rySockRUDPSession* session) {
    mEndpoint.CloseSession(session);
}
