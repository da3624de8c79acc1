/*
 * Puts rySockRUDPCore behind one mutex and turns its results into callbacks run outside that
 * mutex. Each call that can change the core follows the same order: lock, call the core, Gather
 * its changed sessions and flags, unlock, then Wake. The session objects live in mHandles by
 * handle, from Adopt until Forget. Calls for a handle no longer in mHandles stop before reaching
 * the core. Write and Read are cut into slices, so the socket's thread can take the lock between
 * them.
 */
#include "rySockRUDPEndpoint.h"

#include "ryDeadline.h"
#include "rySockRUDPSession.h"

#include <algorithm>

namespace {

// Write and Read hold the lock for at most this many bytes at a time, so that the socket's
// thread, which needs it for every batch of datagrams, can go on meanwhile.
constexpr int32_t kLockSlice = 32 * 1024;

} // namespace

rySockRUDPEndpoint::rySockRUDPEndpoint() : mMutex("rySockRUDP-Mutex") {}

rySockRUDPEndpoint::~rySockRUDPEndpoint() = default;

// mHandles holds the shared owner, so the returned pointer stays valid at least until Forget
// erases the handle.
rySockRUDPSession* rySockRUDPEndpoint::Adopt(Handle handle) {
    auto session = std::make_shared<rySockRUDPSession>(*this, handle);
    mHandles[handle] = session;
    return session.get();
}

void rySockRUDPEndpoint::Forget(Handle handle) {
    mHandles.erase(handle);
}

// Runs under the lock. Only changed handles still in mHandles are passed on, so a session that was
// already forgotten gets no signal.
void rySockRUDPEndpoint::Gather(Wakes& wakes) {
    mCore.TakeChanges(mChanged, wakes.accepted);
    for (Handle handle : mChanged) {
        auto held = mHandles.find(handle);
        if (held != mHandles.end())
            wakes.sessions.push_back(held->second);
    }
    wakes.work = mCore.TakeWork();
}

// Runs after the lock is dropped, so Signal, the accept handler and mWakeUp can call back into the
// endpoint without deadlocking.
void rySockRUDPEndpoint::Wake(Wakes& wakes) {
    for (const auto& session : wakes.sessions)
        session->Signal();
    if (wakes.accepted && mAcceptHandler)
        mAcceptHandler();
    if (wakes.work)
        RequestWakeUp();
}

// exchange returns the earlier value, so only the first request while mWakeUpPending is false
// calls mWakeUp; later ones do nothing until the flag is cleared.
void rySockRUDPEndpoint::RequestWakeUp() {
    if (!mWakeUpPending.exchange(true) && mWakeUp)
        mWakeUp();
}

rySockRUDPSession* rySockRUDPEndpoint::OpenSession(const sockaddr_in& peer) {
    Wakes wakes;
    rySockRUDPSession* session;
    {
        ryMutexLocker locker(&mMutex);
        session = Adopt(mCore.Open(peer));
        Gather(wakes);
    }
    Wake(wakes);
    return session;
}

// Returns null when no session opened by a peer is waiting. Nothing is gathered here, because
// Accept only takes from the queue.
rySockRUDPSession* rySockRUDPEndpoint::AcceptSession() {
    ryMutexLocker locker(&mMutex);
    Handle handle = mCore.Accept();
    return handle ? Adopt(handle) : nullptr;
}

bool rySockRUDPEndpoint::StartClose(rySockRUDPSession* session) {
    Wakes wakes;
    bool wait;
    {
        ryMutexLocker locker(&mMutex);
        // A handle already removed, released or refused through this endpoint answers false
        // without touching the core.
        if (!mHandles.count(session->GetHandle()))
            return false;
        wait = mCore.StartClose(session->GetHandle());
        Gather(wakes);
    }
    Wake(wakes);
    return wait;
}

void rySockRUDPEndpoint::RemoveSession(rySockRUDPSession* session) {
    End(session, &rySockRUDPCore::Remove);
}

// Gather comes before Forget: the ended handle is still in mHandles then, so its last change still
// reaches its session.
void rySockRUDPEndpoint::End(rySockRUDPSession* session, void (rySockRUDPCore::*end)(Handle)) {
    Wakes wakes;
    {
        ryMutexLocker locker(&mMutex);
        Handle handle = session->GetHandle();
        if (!mHandles.count(handle))
            return;
        (mCore.*end)(handle);
        Gather(wakes);
        Forget(handle);
    }
    Wake(wakes);
}

void rySockRUDPEndpoint::CloseSession(rySockRUDPSession* session) {
    // Waits at most mCloseWaitMs for the close to be answered. It stops when no time is left or
    // WaitEvent returns false, and then removes the session either way.
    if (StartClose(session) && mCloseWaitMs > 0) {
        ryDeadline deadline(mCloseWaitMs);
        while (!session->IsClosed()) {
            int32_t left = deadline.LeftMs();
            if (left == 0 || !session->WaitEvent(left))
                break;
        }
    }
    RemoveSession(session);
}

void rySockRUDPEndpoint::Release(rySockRUDPSession* session) {
    End(session, &rySockRUDPCore::Release);
}

void rySockRUDPEndpoint::Refuse(rySockRUDPSession* session) {
    End(session, &rySockRUDPCore::Refuse);
}

int32_t rySockRUDPEndpoint::GetSessionCount() const {
    ryMutexLocker locker(&mMutex);
    return mCore.GetSessionCount();
}

int32_t rySockRUDPEndpoint::GetReleasedCount() const {
    ryMutexLocker locker(&mMutex);
    return mCore.GetReleasedCount();
}

template <typename Move>
int32_t rySockRUDPEndpoint::InSlices(int32_t length, Move move) {
    int32_t done = 0;
    for (;;) {
        Wakes wakes;
        int32_t slice;
        {
            ryMutexLocker locker(&mMutex);
            slice = move(done, std::min(length - done, kLockSlice));
            Gather(wakes);
        }
        Wake(wakes);
        if (slice < 0)
            return done > 0 ? done : -1;
        done += slice;
        if (slice < kLockSlice || done == length)
            return done;
    }
}

int32_t rySockRUDPEndpoint::Write(Handle handle, const uint8_t* data, int32_t length) {
    return InSlices(
        length, [&](int32_t at, int32_t count) { return mCore.Write(handle, data + at, count); });
}

int32_t rySockRUDPEndpoint::Read(Handle handle, uint8_t* out, int32_t size) {
    return InSlices(size,
                    [&](int32_t at, int32_t count) { return mCore.Read(handle, out + at, count); });
}

void rySockRUDPEndpoint::ShutdownWrite(Handle handle) {
    Wakes wakes;
    {
        ryMutexLocker locker(&mMutex);
        mCore.ShutdownWrite(handle);
        Gather(wakes);
    }
    Wake(wakes);
}

void rySockRUDPEndpoint::Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from,
                                 int64_t now) {
    rySockRUDPIncoming one{plain, size, from};
    Receive(&one, 1, now);
}

// The whole batch runs under one lock. mDriverWakes belongs to the socket's thread and is cleared
// afterwards, so it holds no sessions between calls.
void rySockRUDPEndpoint::Receive(const rySockRUDPIncoming* datagrams, int32_t count, int64_t now) {
    Wakes& wakes = mDriverWakes;
    wakes.sessions.clear();
    {
        ryMutexLocker locker(&mMutex);
        for (int32_t i = 0; i < count; ++i)
            mCore.Receive(datagrams[i].data, datagrams[i].length, datagrams[i].from, now);
        Gather(wakes);
    }
    Wake(wakes);
    wakes.sessions.clear();
}

int32_t rySockRUDPEndpoint::Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now) {
    Wakes& wakes = mDriverWakes;
    wakes.sessions.clear();
    int32_t count;
    {
        ryMutexLocker locker(&mMutex);
        count = mCore.Collect(out, max, now);
        Gather(wakes);
    }
    // Collecting is the socket's own work: it needs no waking for it.
    wakes.work = false;
    Wake(wakes);
    wakes.sessions.clear();
    return count;
}

int64_t rySockRUDPEndpoint::NextDeadline(int64_t now) const {
    ryMutexLocker locker(&mMutex);
    return mCore.NextDeadline(now);
}

void rySockRUDPEndpoint::SetAccepting(bool accepting) {
    ryMutexLocker locker(&mMutex);
    mCore.SetAccepting(accepting);
}

void rySockRUDPEndpoint::SetSessionLimits(int32_t total, int32_t perAddress) {
    ryMutexLocker locker(&mMutex);
    mCore.SetSessionLimits(total, perAddress);
}

void rySockRUDPEndpoint::SetIdSource(std::function<uint16_t()> source) {
    ryMutexLocker locker(&mMutex);
    mCore.SetIdSource(std::move(source));
}

uint16_t rySockRUDPEndpoint::GetIdCounter() const {
    ryMutexLocker locker(&mMutex);
    return mCore.GetIdCounter();
}

void rySockRUDPEndpoint::SetIdCounter(uint16_t counter) {
    ryMutexLocker locker(&mMutex);
    mCore.SetIdCounter(counter);
}

void rySockRUDPEndpoint::SetFirstPacketNumber(uint32_t first) {
    ryMutexLocker locker(&mMutex);
    mCore.SetFirstPacketNumber(first);
}

void rySockRUDPEndpoint::SetGiveUpAfter(int64_t microseconds) {
    ryMutexLocker locker(&mMutex);
    mCore.SetGiveUpAfter(microseconds);
}

// The endpoint's own log is set before locking; the core's log is set under the lock.
void rySockRUDPEndpoint::SetLog(ryLog* log) {
    ryObject::SetLog(log);
    ryMutexLocker locker(&mMutex);
    mCore.SetLog(log);
}
