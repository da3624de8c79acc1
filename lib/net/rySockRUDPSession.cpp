#include "rySockRUDPSession.h"

#include "rySockRUDP.h"
#include "rySockRUDPCore.h"

#include <algorithm>
#include <cstring>

std::atomic<int64_t> rySockRUDPSession::sProcessHeld{0};
std::atomic<int64_t> rySockRUDPSession::sProcessHeldLimit{kDefaultProcessHeldLimit};

rySockRUDPSession::rySockRUDPSession(rySockRUDPCore* core, uint16_t id, const sockaddr_in& peer)
    : mCore(core), mMutex("rySockRUDPSession-Mutex"), mId(id), mSynId(id), mPeer(peer) {}

rySockRUDPSession::~rySockRUDPSession() {
    DropReceived();
}

void rySockRUDPSession::Signal() {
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
    if (mSignalled) {
        if (mNotify)
            mNotify();
        else if (mEvent)
            mEvent->TryRelease();
    }
}

void rySockRUDPSession::ClearEvent() {
    ryMutexLocker locker(&mMutex);
    mSignalled = false;
    if (mEvent)
        mEvent->Drain();
}

bool rySockRUDPSession::WaitEvent(int32_t ms) {
    GetEventDescriptor();
    if (!mEvent->Wait(ms))
        return false;
    ClearEvent();
    return true;
}

bool rySockRUDPSession::CanHold(int64_t charge) const {
    if (mHeld + charge > kHeldLimit)
        return false;
    return mHeld + charge <= kHeldGuaranteed ||
           sProcessHeld.load() + charge <= sProcessHeldLimit.load();
}

void rySockRUDPSession::Charge(int64_t charge) {
    mHeld += charge;
    sProcessHeld += charge;
}

int64_t rySockRUDPSession::InOrderCharge(int32_t length) const {
    if (length == 0)
        return 0;
    int32_t room = mReceived.empty() ? 0 : rySockRUDPPacket::kMaxData - mReceived.back()->mLength;
    return length <= room ? 0 : RecordCharge();
}

void rySockRUDPSession::AppendReceived(const uint8_t* data, int32_t length) {
    mReadable += length;
    while (length > 0) {
        if (mReceived.empty() || mReceived.back()->mLength == rySockRUDPPacket::kMaxData) {
            mReceived.push_back(NewPacket());
            Charge(RecordCharge());
        }
        rySockRUDPPacket& last = *mReceived.back();
        int32_t piece = std::min(length, rySockRUDPPacket::kMaxData - int32_t(last.mLength));
        std::memcpy(last.mData + last.mLength, data, size_t(piece));
        last.mLength = uint16_t(last.mLength + piece);
        data += piece;
        length -= piece;
    }
}

void rySockRUDPSession::DropReceived() {
    for (auto& packet : mReceived)
        Recycle(std::move(packet));
    mReceived.clear();
    mOutOfOrder.clear();
    mReadOffset = 0;
    mReadable = 0;
    Charge(-mHeld);
}

int32_t rySockRUDPSession::Write(const void* data, int32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int32_t taken = 0;
    // In slices, so that the socket's thread, which needs the lock for every datagram, can
    // send the first while the rest is copied.
    for (;;) {
        int32_t slice = WriteSlice(bytes + taken, std::min(length - taken, kLockSlice));
        if (slice < 0)
            return taken > 0 ? taken : -1;
        if (slice > 0)
            mCore->RequestWakeUp();
        taken += slice;
        if (slice < kLockSlice || taken == length)
            return taken;
    }
}

int32_t rySockRUDPSession::WriteSlice(const uint8_t* bytes, int32_t length) {
    ryMutexLocker locker(&mMutex);
    if (mClosed || mWriteShut)
        return -1;
    if (mWriterWaiting && mBufferedBytes > kSendBufferLimit - kWriteResume)
        return 0;
    mWriterWaiting = false;
    int32_t taken = 0;
    while (taken < length && mBufferedBytes < kSendBufferLimit) {
        // Fill the last packet while it has not left yet, so small writes share packets.
        rySockRUDPPacket* last = mSendBuffer.empty() ? nullptr : mSendBuffer.back().get();
        if (!last || mNextNew >= mSendBuffer.size() || last->mFlags != 0 ||
            last->mLength == rySockRUDPPacket::kMaxData) {
            mCore->AppendNumbered(*this, 0);
            last = mSendBuffer.back().get();
        }
        int32_t piece = std::min({length - taken, rySockRUDPPacket::kMaxData - last->mLength,
                                  kSendBufferLimit - mBufferedBytes});
        std::memcpy(last->mData + last->mLength, bytes + taken, size_t(piece));
        last->mLength = uint16_t(last->mLength + piece);
        mBufferedBytes += piece;
        taken += piece;
    }
    if (taken < length || mBufferedBytes == kSendBufferLimit)
        mWriterWaiting = true;
    return taken;
}

int32_t rySockRUDPSession::Read(void* buffer, int32_t size) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t copied = 0;
    for (;;) {
        int32_t slice = ReadSlice(out + copied, std::min(size - copied, kLockSlice));
        if (slice < 0)
            return copied > 0 ? copied : -1;
        copied += slice;
        if (slice < kLockSlice || copied == size)
            return copied;
    }
}

int32_t rySockRUDPSession::ReadSlice(uint8_t* out, int32_t size) {
    bool reopened = false;
    int32_t copied = TakeReceived(out, size, reopened);
    if (reopened)
        mCore->RequestWakeUp();
    return copied;
}

int32_t rySockRUDPSession::TakeReceived(uint8_t* out, int32_t size, bool& reopened) {
    ryMutexLocker locker(&mMutex);
    int32_t copied = 0;
    while (copied < size && !mReceived.empty()) {
        rySockRUDPPacket& packet = *mReceived.front();
        int32_t piece = std::min(size - copied, int32_t(packet.mLength) - mReadOffset);
        std::memcpy(out + copied, packet.mData + mReadOffset, size_t(piece));
        copied += piece;
        mReadOffset += piece;
        if (mReadOffset == packet.mLength) {
            Recycle(std::move(mReceived.front()));
            mReceived.pop_front();
            mReadOffset = 0;
            Charge(-RecordCharge());
        }
    }
    mReadable -= copied;
    if (mReceiveFull && int32_t(mReceived.size()) <= kReceiveLimit / 2) {
        // The sender probes a full receiver only now and then: tell it there is room.
        mReceiveFull = false;
        reopened = !mClosed && mLastInOrder != 0;
        if (reopened)
            mControl.push_back({rySockRUDPPacket::kAck, mLastInOrder});
    }
    if (copied == 0 && mClosed)
        return -1;
    return copied;
}

void rySockRUDPSession::ShutdownWrite() {
    {
        ryMutexLocker locker(&mMutex);
        if (mWriteShut)
            return;
        mWriteShut = true;
    }
    mCore->RequestWakeUp();
}

void rySockRUDPSession::Close() {
    if (mSocket) {
        mSocket->CloseSession(this);
        return;
    }
    rySockRUDPCore* core = mCore;
    core->StartClose(this);
    core->RemoveSession(this);
}

uint16_t rySockRUDPSession::GetId() const {
    ryMutexLocker locker(&mMutex);
    return mId;
}

bool rySockRUDPSession::IsEstablished() const {
    ryMutexLocker locker(&mMutex);
    return mEstablished;
}

bool rySockRUDPSession::IsClosed() const {
    ryMutexLocker locker(&mMutex);
    return mClosed;
}

int32_t rySockRUDPSession::GetReadable() const {
    ryMutexLocker locker(&mMutex);
    return mReadable;
}

int32_t rySockRUDPSession::GetWritable() const {
    ryMutexLocker locker(&mMutex);
    if (mClosed || mWriteShut ||
        (mWriterWaiting && mBufferedBytes > kSendBufferLimit - kWriteResume))
        return 0;
    return std::max(0, kSendBufferLimit - mBufferedBytes);
}

rySockRUDPSession::PacketPtr rySockRUDPSession::NewPacket() {
    if (mSpare.empty())
        return std::make_unique<rySockRUDPPacket>();
    PacketPtr packet = std::move(mSpare.back());
    mSpare.pop_back();
    packet->Clear();
    return packet;
}

void rySockRUDPSession::Recycle(PacketPtr packet) {
    if (packet && mSpare.size() < kMaxSpare)
        mSpare.push_back(std::move(packet));
}

rySockRUDPSession::Statistics rySockRUDPSession::GetStatistics() const {
    ryMutexLocker locker(&mMutex);
    return {mWindow.GetWindow(),
            mInFlight,
            mLosses,
            mWindow.GetSmoothedRtt(),
            mWindow.GetMinRtt(),
            mWindow.GetBandwidth(),
            mSendBuffer.empty() ? uint16_t(0) : mSendBuffer.front()->mSendCount,
            mRefused,
            int32_t(mReceived.size() + mOutOfOrder.size()),
            mHeld,
            mLostAtClose};
}

rySockRUDPPacket* rySockRUDPSession::FindSent(uint32_t number) {
    if (mSendBuffer.empty())
        return nullptr;
    uint32_t front = mSendBuffer.front()->mNumber;
    if (rySockRUDPPacket::Before(number, front))
        return nullptr;
    // Numbers skip 0 where they wrap.
    uint32_t index = number - front;
    if (number < front)
        --index;
    if (index >= mSendBuffer.size())
        return nullptr;
    return mSendBuffer[index].get();
}

void rySockRUDPSession::MarkClosed() {
    if (!mClosed)
        mLostAtClose = mBufferedBytes;
    mEstablished = false;
    mClosed = true;
    // Nothing of a closed session is sent again: free its packets now.
    mSendBuffer.clear();
    mNextNew = 0;
    mBufferedBytes = 0;
    mResend.clear();
    mTransmissions.clear();
    mRetransmitted.clear();
    mInFlight = 0;
    Signal();
}
