/*
 * Gives an owner its view of one session. Every stream call and state query is forwarded to the
 * endpoint with the handle number; the protocol state itself lives in the endpoint's core. The
 * handle holds only the wake-up: a flag, and then either a notify function or a semaphore made on
 * first use. Signal sets the flag, and ClearEvent resets it, so any number of changes between two
 * clears wake the owner once.
 */
#include "rySockRUDPSession.h"

#include "rySockRUDPEndpoint.h"

rySockRUDPSession::rySockRUDPSession(rySockRUDPEndpoint& endpoint, uint64_t handle)
    : mEndpoint(endpoint), mHandle(handle), mMutex("rySockRUDPSession-Mutex") {}

int32_t rySockRUDPSession::Write(const void* data, int32_t length) {
    return mEndpoint.Write(mHandle, static_cast<const uint8_t*>(data), length);
}

int32_t rySockRUDPSession::Read(void* buffer, int32_t size) {
    return mEndpoint.Read(mHandle, static_cast<uint8_t*>(buffer), size);
}

void rySockRUDPSession::ShutdownWrite() {
    mEndpoint.ShutdownWrite(mHandle);
}

void rySockRUDPSession::Close() {
    // The endpoint deletes this handle, so no member may be touched once the call returns.
    mEndpoint.CloseSession(this);
}

uint16_t rySockRUDPSession::GetId() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::GetId);
}

bool rySockRUDPSession::IsEstablished() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::IsEstablished);
}

bool rySockRUDPSession::IsClosed() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::IsClosed);
}

int32_t rySockRUDPSession::GetReadable() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::GetReadable);
}

int32_t rySockRUDPSession::GetWritable() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::GetWritable);
}

sockaddr_in rySockRUDPSession::GetPeer() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::GetPeer);
}

rySockRUDPSession::Statistics rySockRUDPSession::GetStatistics() const {
    return mEndpoint.Ask(mHandle, &rySockRUDPCore::GetStatistics);
}

void rySockRUDPSession::Signal() {
    ryMutexLocker locker(&mMutex);
    // Already signalled and not yet cleared: the owner has been woken, and a second wake adds
    // nothing.
    if (mSignalled)
        return;
    mSignalled = true;
    if (mNotify)
        mNotify();
    else if (mEvent)
        mEvent->TryRelease();
}

int rySockRUDPSession::GetEventDescriptor() const {
    ryMutexLocker locker(&mMutex);
    if (!mEvent) {
        mEvent = std::make_unique<rySemaphore>();
        // A change before the descriptor existed must not be missed.
        if (mSignalled)
            mEvent->TryRelease();
    }
    return mEvent->GetReadDescriptor();
}

void rySockRUDPSession::SetNotify(std::function<void()> notify) {
    ryMutexLocker locker(&mMutex);
    mNotify = std::move(notify);
    // A change that came in before the function was set is passed on to it at once.
    if (mSignalled) {
        if (mNotify)
            mNotify();
        else if (mEvent)
            mEvent->TryRelease();
    }
}

void rySockRUDPSession::ClearEvent() {
    ryMutexLocker locker(&mMutex);
    // The flag is reset before the semaphore is drained, so a Signal that comes after this call
    // wakes the owner again.
    mSignalled = false;
    if (mEvent)
        mEvent->Drain();
}

bool rySockRUDPSession::WaitEvent(int32_t ms) {
    // Makes sure the semaphore exists, and marks it if a change is already pending, before waiting
    // on it.
    GetEventDescriptor();
    if (!mEvent->Wait(ms))
        return false;
    // Clearing after the wait lets the next change signal again.
    ClearEvent();
    return true;
}
