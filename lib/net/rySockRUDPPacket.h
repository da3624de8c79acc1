#pragma once

#include <cstdint>

// One packet of a reliable-UDP session: the 13-byte header, the data, and what the sender keeps
// about its transmissions. On the wire (before encryption) a packet is
//     packet number (4) | acknowledged number (4) | session id (2) | data length (2) | flags (1)
// all big-endian, then the data, padded with zeros to the next multiple of 32 bytes.
// Threads: a packet belongs to the session that holds it.
class rySockRUDPPacket {
public:
    static constexpr int32_t kHeaderSize = 13;
    static constexpr int32_t kMaxData = 1427;
    static constexpr int32_t kDataArea = 1459;
    static constexpr int32_t kBlockSize = 32;
    // 13 + 1427 = 45 blocks of 32.
    static constexpr int32_t kMaxDatagram = 1440;
    // What a receiver reads at most per datagram.
    static constexpr int32_t kReadSize = 1472;

    enum Flags : uint8_t { kSyn = 0x01, kAck = 0x02, kFin = 0x04, kKeepAlive = 0x08 };

    // The size of the datagram that carries dataLength bytes: 13 + dataLength rounded up to 32.
    static int32_t DatagramSize(int32_t dataLength) {
        return (kHeaderSize + dataLength + kBlockSize - 1) / kBlockSize * kBlockSize;
    }
    // Whether flags is one of the seven combinations peers send: SYN, SYN+ACK, data, FIN (all
    // numbered), ACK, FIN+ACK, keep-alive (control).
    static bool IsKnownFlags(uint8_t flags);
    // Numbered packets carry a packet number, control packets carry 0.
    static bool IsNumbered(uint8_t flags) {
        return flags == 0 || flags == kSyn || flags == (kSyn | kAck) || flags == kFin;
    }

    // Reads the header of a decrypted datagram of size bytes and checks it: the size must be
    // exactly that of the data length it names, the data length at most 1427, the flags a known
    // combination, and the packet number 0 exactly for control packets. Null when it is sound,
    // else why not (for the log). The data is not copied.
    const char* ParseHeader(const uint8_t* plain, int32_t size);
    // Writes the datagram (header, data, zero padding) into out, which holds kMaxDatagram
    // bytes; returns its size.
    int32_t Encode(uint8_t* out) const;

    // Packet numbers count up and wrap: a comes before b when it is less than half the number
    // space behind it.
    static bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
    // The number after n; 0 is left out, as it marks control packets.
    static uint32_t Next(uint32_t n) { return n + 1 == 0 ? 1 : n + 1; }

    // Back to a fresh packet (the data area is left as it is), for reuse.
    void Clear() {
        mNumber = mAcknowledged = 0;
        mSessionId = mLength = 0;
        mFlags = 0;
        mSent = mAcked = false;
        mSendCount = 0;
        mFirstSent = mLastSent = 0;
        mDeliveredAtSend = 0;
        mDeliveredTimeAtSend = mAckedSendTimeAtSend = 0;
    }

    uint32_t mNumber = 0;
    uint32_t mAcknowledged = 0;
    uint16_t mSessionId = 0;
    uint16_t mLength = 0;
    uint8_t mFlags = 0;

    // The sender's records.
    bool mSent = false;  // transmitted and not marked for resend since
    bool mAcked = false; // acknowledged; dropped once everything before it is
    uint16_t mSendCount = 0;
    int64_t mFirstSent = 0; // microseconds of the caller's clock
    int64_t mLastSent = 0;
    // Delivery-rate sample: what had been delivered when this packet left, when, and when
    // the packet answered last by then had left.
    uint64_t mDeliveredAtSend = 0;
    int64_t mDeliveredTimeAtSend = 0;
    int64_t mAckedSendTimeAtSend = 0;

    uint8_t mData[kDataArea];
};
