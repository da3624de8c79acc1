/*
 * Converts packets between their wire form and their fields: a 13-byte big-endian header, the
 * data, then zero padding up to a multiple of 32 bytes. ParseHeader fills the header fields from a
 * decrypted datagram and checks them in a fixed order, returning a reason for the log. Encode
 * writes the same layout back out.
 */
#include "rySockRUDPPacket.h"

#include <cstring>

namespace {

// Most significant byte first, so the bytes 00 00 01 02 read as 258.
uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t Read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void Write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void Write16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

} // namespace

// Only these seven exact values pass; any other mix of bits, such as SYN with FIN, is refused.
bool rySockRUDPPacket::IsKnownFlags(uint8_t flags) {
    switch (flags) {
    case 0:
    case kSyn:
    case kSyn | kAck:
    case kFin:
    case kAck:
    case kFin | kAck:
    case kKeepAlive:
        return true;
    default:
        return false;
    }
}

const char* rySockRUDPPacket::ParseHeader(const uint8_t* plain, int32_t size) {
    if (size < kHeaderSize)
        return "shorter than a header";
    // The fields are stored before they are checked, so a rejected header still overwrites them.
    mNumber = Read32(plain);
    mAcknowledged = Read32(plain + 4);
    mSessionId = Read16(plain + 8);
    mLength = Read16(plain + 10);
    mFlags = plain[12];
    if (mLength > kMaxData)
        return "data length above 1427";
    // A data length of 20 needs 13 + 20 = 33 bytes, rounded up to 64: only a 64-byte datagram
    // passes.
    if (size != DatagramSize(mLength))
        return "size does not match the data length";
    if (!IsKnownFlags(mFlags))
        return "unknown flags";
    if (IsNumbered(mFlags) != (mNumber != 0))
        return "packet number does not match the flags";
    return nullptr;
}

int32_t rySockRUDPPacket::Encode(uint8_t* out) const {
    Write32(out, mNumber);
    Write32(out + 4, mAcknowledged);
    Write16(out + 8, mSessionId);
    Write16(out + 10, mLength);
    out[12] = mFlags;
    std::memcpy(out + kHeaderSize, mData, mLength);
    int32_t size = DatagramSize(mLength);
    // For a data length of 20 this zeroes 64 - 13 - 20 = 31 bytes of padding.
    std::memset(out + kHeaderSize + mLength, 0, size_t(size - kHeaderSize - mLength));
    return size;
}
