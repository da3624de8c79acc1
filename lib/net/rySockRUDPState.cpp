/*
 * Holds the protocol state of one session. This covers the numbered packets waiting to be sent or
 * acknowledged, the received bytes waiting to be read, and the due times of transmissions. It also
 * counts the received data held, both for this session and for the whole process. Packets come
 * from a shared pool and go back to it once they are drained or freed. TakeBytes fills the send
 * buffer and GiveBytes drains the receive queue. The Timeouts queue keeps first transmissions in a
 * FIFO and everything else in a heap.
 */
#include "rySockRUDPState.h"

#include <algorithm>
#include <cstring>

std::atomic<int64_t> rySockRUDPState::sProcessHeld{0};
std::atomic<int64_t> rySockRUDPState::sProcessHeldLimit{kDefaultProcessHeldLimit};

std::unique_ptr<rySockRUDPPacket> rySockRUDPPacketPool::Take() {
    if (mSpare.empty()) {
        // Not value-initialised: the data area is written before it is read.
        return std::unique_ptr<rySockRUDPPacket>(new rySockRUDPPacket);
    }
    std::unique_ptr<rySockRUDPPacket> packet = std::move(mSpare.back());
    mSpare.pop_back();
    packet->Clear();
    return packet;
}

void rySockRUDPPacketPool::Give(std::unique_ptr<rySockRUDPPacket> packet) {
    // A null packet, or one past kMaxSpare spares, is destroyed when the pointer goes out of
    // scope.
    if (packet && mSpare.size() < kMaxSpare)
        mSpare.push_back(std::move(packet));
}

// First transmissions that arrive in due order take the cheap FIFO path. Resends and postponed
// ones go to the heap, whose top is what Earliest takes from mAgain.
void rySockRUDPState::Timeouts::Push(const Transmission& transmission, bool postponed) {
    // The queue stays in order of due times: one that would come due before the last in it
    // waits in the heap instead.
    if (transmission.sendCount <= 1 && !postponed &&
        (mFirst.empty() || mFirst.back().due <= transmission.due)) {
        mFirst.push_back(transmission);
        return;
    }
    mAgain.push_back(transmission);
    std::push_heap(mAgain.begin(), mAgain.end());
}

bool rySockRUDPState::Timeouts::FirstIsEarlier() const {
    // Ties go to the FIFO. Earliest and PopEarliest need at least one entry, because with both
    // empty this picks an empty FIFO.
    return mAgain.empty() || (!mFirst.empty() && mFirst.front().due <= mAgain.front().due);
}

const rySockRUDPState::Transmission& rySockRUDPState::Timeouts::Earliest() const {
    return FirstIsEarlier() ? mFirst.front() : mAgain.front();
}

void rySockRUDPState::Timeouts::PopEarliest() {
    if (FirstIsEarlier()) {
        mFirst.pop_front();
        return;
    }
    std::pop_heap(mAgain.begin(), mAgain.end());
    mAgain.pop_back();
}

void rySockRUDPState::Timeouts::Clear() {
    mFirst.clear();
    mAgain.clear();
}

rySockRUDPState::rySockRUDPState(uint64_t handleNumber, uint16_t sessionId,
                                 const sockaddr_in& peerAddress, rySockRUDPPacketPool& pool)
    : handle(handleNumber), spare(pool), id(sessionId), synId(sessionId), peer(peerAddress) {}

// Puts the held records back in the pool and subtracts this session's charge from the process
// total.
rySockRUDPState::~rySockRUDPState() {
    DropReceived();
}

// A writer that found the buffer full gets 0 until at least kWriteResume bytes are free again, so
// it is not woken for every small gap.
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
        // A new numbered data packet is started when the last one has already been handed out (at
        // or past nextNew), carries flags, or is full.
        if (!last || nextNew >= sendBuffer.size() || last->mFlags != 0 ||
            last->mLength == rySockRUDPPacket::kMaxData) {
            AppendNumbered(0);
            last = sendBuffer.back().get();
        }
        // From an empty buffer with room to spare, 3000 bytes go out as 1427, 1427 and 146 in
        // three packets.
        int32_t piece = std::min({length - taken, rySockRUDPPacket::kMaxData - last->mLength,
                                  kSendBufferLimit - bufferedBytes});
        std::memcpy(last->mData + last->mLength, bytes + taken, size_t(piece));
        last->mLength = uint16_t(last->mLength + piece);
        bufferedBytes += piece;
        taken += piece;
    }
    // Either a short write or an exactly full buffer makes the next write wait for kWriteResume
    // bytes of room.
    if (taken < length || bufferedBytes == kSendBufferLimit)
        writerWaiting = true;
    return taken;
}

// reopened tells the caller that an ACK was queued to announce room to the sender.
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
            // Each drained record hands back its charge to the session and to the process.
            Charge(-RecordCharge());
        }
    }
    readable -= copied;
    reopened = false;
    if (receiveFull && int32_t(received.size()) <= kReceiveLimit / 2) {
        // The sender probes a full receiver only now and then: tell it there is room.
        receiveFull = false;
        // A lastInOrder of 0 means nothing has arrived in order, because 0 is never a packet
        // number.
        reopened = !closed && lastInOrder != 0;
        if (reopened)
            QueueControl(rySockRUDPPacket::kAck, lastInOrder);
    }
    // Bytes still queued after the close are handed out first; -1 comes only once none are left.
    if (copied == 0 && closed)
        return -1;
    return copied;
}

int32_t rySockRUDPState::Writable() const {
    // These are the same gates TakeBytes applies, so a positive result is what a write would take
    // now.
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
            lostAtClose,
            sent,
            resent};
}

rySockRUDPState::PacketPtr rySockRUDPState::NewPacket() {
    return spare.Take();
}

void rySockRUDPState::Recycle(PacketPtr packet) {
    spare.Give(std::move(packet));
}

void rySockRUDPState::AppendNumbered(uint8_t flags) {
    auto packet = NewPacket();
    // Next skips 0, which would mark a control packet.
    lastNumber = rySockRUDPPacket::Next(lastNumber);
    packet->mNumber = lastNumber;
    packet->mFlags = flags;
    sendBuffer.push_back(std::move(packet));
}

// Relies on the buffer holding consecutive numbers starting at the front.
rySockRUDPPacket* rySockRUDPState::FindSent(uint32_t number) {
    if (sendBuffer.empty())
        return nullptr;
    uint32_t front = sendBuffer.front()->mNumber;
    if (rySockRUDPPacket::Before(number, front))
        return nullptr;
    // Numbers skip 0 where they wrap.
    uint32_t index = number - front;
    // With the front at 0xFFFFFFFF and number 1, 1 - 0xFFFFFFFF is 2; less 1 for the skipped 0,
    // that gives index 1.
    if (number < front)
        --index;
    if (index >= sendBuffer.size())
        return nullptr;
    return sendBuffer[index].get();
}

void rySockRUDPState::MarkClosed() {
    // lostAtClose records what was still buffered at the first close only.
    if (!closed)
        lostAtClose = bufferedBytes;
    established = false;
    closed = true;
    // Nothing of a closed session is sent again: free its packets now.
    sendBuffer.clear();
    nextNew = 0;
    bufferedBytes = 0;
    resend.clear();
    transmissions.Clear();
    retransmitted.clear();
    inFlight = 0;
}

// kHeldLimit caps every session. Below kHeldGuaranteed a session may always hold more; above it,
// the process-wide total must stay within its limit.
bool rySockRUDPState::CanHold(int64_t charge) const {
    if (held + charge > kHeldLimit)
        return false;
    return held + charge <= kHeldGuaranteed ||
           sProcessHeld.load() + charge <= sProcessHeldLimit.load();
}

// A negative charge gives bytes back.
void rySockRUDPState::Charge(int64_t charge) {
    held += charge;
    sProcessHeld += charge;
}

// Data that fits into the free room of the last record costs nothing. Otherwise it costs one
// record, which is enough because one packet carries at most 1427 bytes.
int64_t rySockRUDPState::InOrderCharge(int32_t length) const {
    if (length == 0)
        return 0;
    int32_t room = received.empty() ? 0 : rySockRUDPPacket::kMaxData - received.back()->mLength;
    return length <= room ? 0 : RecordCharge();
}

void rySockRUDPState::AppendReceived(const uint8_t* data, int32_t length) {
    readable += length;
    while (length > 0) {
        // When the last record holds 1400 bytes and 100 arrive, 27 go into it and 73 go into a new
        // record, charged once.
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
    // Returns everything this session had charged, so held ends at 0.
    Charge(-held);
}
