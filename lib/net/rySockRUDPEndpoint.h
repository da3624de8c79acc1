#pragma once

#include "ryMutex.h"
#include "rySockRUDPCore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class rySockRUDPSession;

// The reliable-UDP core as several threads share it: one lock around the core, the owners'
// handles on its sessions (rySockRUDPSession), and the wake-ups. Every call takes the lock for
// one step of the core and lets go of it before it wakes anybody: the owners whose sessions
// changed, the acceptor when a peer opened a session, and the socket's thread when an owner
// gave it something to send.
//
// Threads: Receive, Collect and NextDeadline belong to the socket's thread; the rest may be
// called from any thread. Lock order: the endpoint's lock, never a handle's lock inside it.
class rySockRUDPEndpoint : public virtual ryObject {
public:
    using Handle = rySockRUDPCore::Handle;

    rySockRUDPEndpoint();
    ~rySockRUDPEndpoint() override;

    // A new session to peer with a SYN queued; its handle belongs to the endpoint until it is
    // removed, released or refused.
    rySockRUDPSession* OpenSession(const sockaddr_in& peer);
    // The oldest session a peer opened that nobody took yet, or null.
    rySockRUDPSession* AcceptSession();
    // Queues the FIN of a session that is still established: true when the caller should wait
    // for its answer (or the session's close) before RemoveSession.
    bool StartClose(rySockRUDPSession* session);
    // Deletes the session (nothing when it is unknown).
    void RemoveSession(rySockRUDPSession* session);
    // Sends the FIN of an established session, waits up to the close wait for its answer (none
    // by default), then deletes the session.
    void CloseSession(rySockRUDPSession* session);
    // The owner lets go of the session without waiting (rySockRUDPCore::Release).
    void Release(rySockRUDPSession* session);
    // Turns away a session a peer opened: one FIN, and it is deleted at once.
    void Refuse(rySockRUDPSession* session);
    int32_t GetSessionCount() const;
    int32_t GetReleasedCount() const;

    // The handles' calls (rySockRUDPSession).
    int32_t Write(Handle handle, const uint8_t* data, int32_t length);
    int32_t Read(Handle handle, uint8_t* out, int32_t size);
    void ShutdownWrite(Handle handle);
    template <class Result>
    Result Ask(Handle handle, Result (rySockRUDPCore::*query)(Handle) const) const {
        ryMutexLocker locker(&mMutex);
        return (mCore.*query)(handle);
    }

    // The socket's thread: datagrams in, datagrams out, and when to come back.
    void Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from, int64_t now);
    // A batch of datagrams under one lock.
    void Receive(const rySockRUDPIncoming* datagrams, int32_t count, int64_t now);
    int32_t Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now);
    int64_t NextDeadline(int64_t now) const;

    // Called from an owner's thread when a session has something new to send while the
    // socket's thread may be asleep; once until ClearWakeUp. Set it before use.
    void SetWakeUp(std::function<void()> wakeUp) { mWakeUp = std::move(wakeUp); }
    // The socket's thread, before it collects: later writes wake it again.
    void ClearWakeUp() { mWakeUpPending.store(false); }
    // Called (socket's thread) when a peer opened a session. Set it before use.
    void SetAcceptHandler(std::function<void()> handler) { mAcceptHandler = std::move(handler); }
    // How long CloseSession waits for the answer to a FIN (0, the default: not at all).
    void SetCloseWait(int32_t ms) { mCloseWaitMs = ms; }

    // The core's settings (rySockRUDPCore).
    void SetAccepting(bool accepting);
    void SetSessionLimits(int32_t total, int32_t perAddress);
    void SetIdSource(std::function<uint16_t()> source);
    uint16_t GetIdCounter() const;
    void SetIdCounter(uint16_t counter);
    void SetFirstPacketNumber(uint32_t first);
    void SetGiveUpAfter(int64_t microseconds);
    // The log of the endpoint and its core.
    void SetLog(ryLog* log);

private:
    // What the last step of the core asked for, collected under the lock and done after it.
    struct Wakes {
        std::vector<std::shared_ptr<rySockRUDPSession>> sessions;
        bool accepted = false;
        bool work = false;
    };
    // Under the lock: the handle the endpoint keeps for a session of the core.
    rySockRUDPSession* Adopt(Handle handle);
    void Forget(Handle handle);
    // Ends a session the owner still holds in the core (remove, release or refuse) and lets
    // go of its handle; a session already let go is left alone.
    void End(rySockRUDPSession* session, void (rySockRUDPCore::*end)(Handle));
    // Moves length bytes in slices, each under the lock and with its wakes after it, so that
    // a large write or read never holds the socket's thread off for long; move(at, count)
    // returns what the core moved (-1: the session is gone).
    template <typename Move>
    int32_t InSlices(int32_t length, Move move);
    // Under the lock: takes what the core asked for.
    void Gather(Wakes& wakes);
    // Without the lock: wakes whom the step asked for.
    void Wake(Wakes& wakes);
    void RequestWakeUp();

    mutable ryMutex mMutex;
    rySockRUDPCore mCore;
    // The handles owners hold. Shared, so that a handle being woken outlives its removal.
    std::unordered_map<Handle, std::shared_ptr<rySockRUDPSession>> mHandles;
    std::vector<Handle> mChanged; // scratch of Gather
    // The socket thread's scratch: its wakes keep their room between batches.
    Wakes mDriverWakes;
    int32_t mCloseWaitMs = 0;
    std::atomic<bool> mWakeUpPending{false};
    std::function<void()> mWakeUp;
    std::function<void()> mAcceptHandler;
};
