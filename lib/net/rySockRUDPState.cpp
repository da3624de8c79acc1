#include "rySockRUDPState.h"

#include <algorithm>
#include <cstring>

std::atomic<int64_t> rySockRUDPState::sProcessHeld{0};
std::atomic<int64_t> rySockRUDPState::sProcessHeldLimit{kDefaultProcessHeldLimit};

rySockRUDPState::rySockRUDPState(uint64_t handleNumber, uint16_t sessionId,
                                 const sockaddr_in& peerAddress)
    : handle(handleNumber), id(sessionId), synId(sessionId), peer(peerAddress) {}

rySockRUDPState::~rySockRUDPState() {
    DropReceived();
}

int32_t rySockRUDPState::TakeBytes(const uint8_t* bytes, int32_t length) {
    if (closed || writeShut)
        return -1;
    if (writerWaiting && bufferedBytes > kSendBufferLimit - kWriteResume)
        return 0;
    writerWaiting = false;
    int32_t taken = 0;
    while (taken < length && bufferedBytes < kSendBufferLimit) {
        // Fill the last packet while it has not left yet, so small writes share packets.
        rySockRUDPPacket* last = sendBuffer.empty() ? nullptr : sendBuffer.back().get();
        if (!last || nextNew >= sendBuffer.size() || last->mFlags != 0 ||
            last->mLength == rySockRUDPPacket::kMaxData) {
            AppendNumbered(0);
            last = sendBuffer.back().get();
        }
        int32_t piece = std::min({length - taken, rySockRUDPPacket::kMaxData - last->mLength,
                                  kSendBufferLimit - bufferedBytes});
        std::memcpy(last->mData + last->mLength, bytes + taken, size_t(piece));
        last->mLength = uint16_t(last->mLength + piece);
        bufferedBytes += piece;
        taken += piece;
    }
    if (taken < length || bufferedBytes == kSendBufferLimit)
        writerWaiting = true;
    return taken;
}

int32_t rySockRUDPState::GiveBytes(uint8_t* out, int32_t size, bool& reopened) {
    int32_t copied = 0;
    while (copied < size && !received.empty()) {
        rySockRUDPPacket& packet = *received.front();
        int32_t piece = std::min(size - copied, int32_t(packet.mLength) - readOffset);
        std::memcpy(out + copied, packet.mData + readOffset, size_t(piece));
        copied += piece;
        readOffset += piece;
        if (readOffset == packet.mLength) {
            Recycle(std::move(received.front()));
            received.pop_front();
            readOffset = 0;
            Charge(-RecordCharge());
        }
    }
    readable -= copied;
    reopened = false;
    if (receiveFull && int32_t(received.size()) <= kReceiveLimit / 2) {
        // The sender probes a full receiver only now and then: tell it there is room.
        receiveFull = false;
        reopened = !closed && lastInOrder != 0;
        if (reopened)
            QueueControl(rySockRUDPPacket::kAck, lastInOrder);
    }
    if (copied == 0 && closed)
        return -1;
    return copied;
}

int32_t rySockRUDPState::Writable() const {
    if (closed || writeShut || (writerWaiting && bufferedBytes > kSendBufferLimit - kWriteResume))
        return 0;
    return std::max(0, kSendBufferLimit - bufferedBytes);
}

rySockRUDPState::Statistics rySockRUDPState::GetStatistics() const {
    return {window.GetWindow(),
            inFlight,
            losses,
            window.GetSmoothedRtt(),
            window.GetMinRtt(),
            window.GetBandwidth(),
            sendBuffer.empty() ? uint16_t(0) : sendBuffer.front()->mSendCount,
            refused,
            int32_t(received.size() + outOfOrder.size()),
            held,
            lostAtClose};
}

rySockRUDPState::PacketPtr rySockRUDPState::NewPacket() {
    if (spare.empty())
        return std::make_unique<rySockRUDPPacket>();
    PacketPtr packet = std::move(spare.back());
    spare.pop_back();
    packet->Clear();
    return packet;
}

void rySockRUDPState::Recycle(PacketPtr packet) {
    if (packet && spare.size() < kMaxSpare)
        spare.push_back(std::move(packet));
}

void rySockRUDPState::AppendNumbered(uint8_t flags) {
    auto packet = NewPacket();
    lastNumber = rySockRUDPPacket::Next(lastNumber);
    packet->mNumber = lastNumber;
    packet->mFlags = flags;
    sendBuffer.push_back(std::move(packet));
}

rySockRUDPPacket* rySockRUDPState::FindSent(uint32_t number) {
    if (sendBuffer.empty())
        return nullptr;
    uint32_t front = sendBuffer.front()->mNumber;
    if (rySockRUDPPacket::Before(number, front))
        return nullptr;
    // Numbers skip 0 where they wrap.
    uint32_t index = number - front;
    if (number < front)
        --index;
    if (index >= sendBuffer.size())
        return nullptr;
    return sendBuffer[index].get();
}

void rySockRUDPState::MarkClosed() {
    if (!closed)
        lostAtClose = bufferedBytes;
    established = false;
    closed = true;
    // Nothing of a closed session is sent again: free its packets now.
    sendBuffer.clear();
    nextNew = 0;
    bufferedBytes = 0;
    resend.clear();
    transmissions.clear();
    retransmitted.clear();
    inFlight = 0;
}

bool rySockRUDPState::CanHold(int64_t charge) const {
    if (held + charge > kHeldLimit)
        return false;
    return held + charge <= kHeldGuaranteed ||
           sProcessHeld.load() + charge <= sProcessHeldLimit.load();
}

void rySockRUDPState::Charge(int64_t charge) {
    held += charge;
    sProcessHeld += charge;
}

int64_t rySockRUDPState::InOrderCharge(int32_t length) const {
    if (length == 0)
        return 0;
    int32_t room = received.empty() ? 0 : rySockRUDPPacket::kMaxData - received.back()->mLength;
    return length <= room ? 0 : RecordCharge();
}

void rySockRUDPState::AppendReceived(const uint8_t* data, int32_t length) {
    readable += length;
    while (length > 0) {
        if (received.empty() || received.back()->mLength == rySockRUDPPacket::kMaxData) {
            received.push_back(NewPacket());
            Charge(RecordCharge());
        }
        rySockRUDPPacket& last = *received.back();
        int32_t piece = std::min(length, rySockRUDPPacket::kMaxData - int32_t(last.mLength));
        std::memcpy(last.mData + last.mLength, data, size_t(piece));
        last.mLength = uint16_t(last.mLength + piece);
        data += piece;
        length -= piece;
    }
}

void rySockRUDPState::DropReceived() {
    for (auto& packet : received)
        Recycle(std::move(packet));
    received.clear();
    outOfOrder.clear();
    readOffset = 0;
    readable = 0;
    Charge(-held);
}
