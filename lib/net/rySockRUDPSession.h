#pragma once

#include "ryMutex.h"
#include "rySemaphore.h"
#include "rySockRUDPState.h"

#include <functional>
#include <memory>
#include <netinet/in.h>

class rySockRUDPEndpoint;

// One ordered, acknowledged byte stream to a peer: the owner's handle on a session whose
// protocol state the reliable-UDP core keeps. Every call goes to the endpoint that carries the
// session; the handle itself only holds what wakes its owner.
//
// Threads: Write, Read, ShutdownWrite, the state queries and the event descriptor may be used
// from any one owner thread at a time, beside the socket's thread. Close, and the endpoint's
// RemoveSession, Release and Refuse, end the handle: it is gone for its owner afterwards.
class rySockRUDPSession {
public:
    using Statistics = rySockRUDPState::Statistics;
    static constexpr int32_t kSendBufferLimit = rySockRUDPState::kSendBufferLimit;
    static constexpr int32_t kWriteResume = rySockRUDPState::kWriteResume;
    static constexpr int32_t kReceiveLimit = rySockRUDPState::kReceiveLimit;
    static constexpr int64_t kHeldLimit = rySockRUDPState::kHeldLimit;
    static constexpr int64_t kHeldGuaranteed = rySockRUDPState::kHeldGuaranteed;
    static constexpr int64_t kDefaultProcessHeldLimit = rySockRUDPState::kDefaultProcessHeldLimit;
    static constexpr int32_t kWaitingOverhead = rySockRUDPState::kWaitingOverhead;

    rySockRUDPSession(rySockRUDPEndpoint& endpoint, uint64_t handle);
    rySockRUDPSession(const rySockRUDPSession&) = delete;
    rySockRUDPSession& operator=(const rySockRUDPSession&) = delete;

    // Takes up to length bytes (in packets of at most 1427 bytes) and returns how many: fewer
    // than length, even 0, when the send buffer is full (wait for the event descriptor, which
    // signals once kWriteResume bytes are free). -1 when the session is closed or its writing
    // shut.
    int32_t Write(const void* data, int32_t length);
    // Up to size bytes received in order; 0 when none are there yet. Bytes that arrived
    // before the session closed are still handed out; -1 once it is closed and they are read.
    int32_t Read(void* buffer, int32_t size);
    // A FIN follows once everything written has been acknowledged.
    void ShutdownWrite();
    // Closes the session on its socket and deletes it: the session is gone afterwards.
    void Close();

    uint16_t GetId() const;
    bool IsEstablished() const;
    bool IsClosed() const;
    // Bytes received and not read yet.
    int32_t GetReadable() const;
    // How many bytes Write would take now.
    int32_t GetWritable() const;
    sockaddr_in GetPeer() const;
    Statistics GetStatistics() const;
    uint64_t GetHandle() const { return mHandle; }

    // Received data held by all sessions of the process, and the limit beyond the share each
    // session is guaranteed. Any thread.
    static int64_t GetProcessHeld() { return rySockRUDPState::GetProcessHeld(); }
    static void SetProcessHeldLimit(int64_t bytes) { rySockRUDPState::SetProcessHeldLimit(bytes); }

    // Readable when something changed for the owner: bytes arrived, room to write, the
    // session was established or closed. Poll it beside other descriptors; ClearEvent before
    // looking at the state, so that no change is missed. The descriptor is made on first use
    // (a session nobody waits on holds none); raises when it cannot be made.
    int GetEventDescriptor() const;
    void ClearEvent();
    // Waits up to ms (-1: no limit) for an event; false on time-out. Clears the event.
    bool WaitEvent(int32_t ms);
    // Instead of the descriptor, changes call notify (on the socket's thread: it must only
    // wake somebody, never call into the session); an empty function goes back to the
    // descriptor. For an owner that watches many sessions with one wake-up.
    void SetNotify(std::function<void()> notify);

    // The endpoint, after it let go of its lock: something changed for the owner.
    void Signal();

private:
    rySockRUDPEndpoint& mEndpoint;
    const uint64_t mHandle;
    // Guards the wake-up below; never held while the endpoint's lock is taken.
    mutable ryMutex mMutex;
    mutable std::unique_ptr<rySemaphore> mEvent;
    std::function<void()> mNotify;
    bool mSignalled = false;
};
