#pragma once
// A reliable-UDP datagram as a peer puts it on the wire before encryption, for tests that speak
// the protocol by hand (header only).

#include "rySockRUDPPacket.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> RudpDatagram(uint32_t number, uint32_t acknowledged, uint16_t id,
                                         uint8_t flags, const std::string& data = "") {
    rySockRUDPPacket packet;
    packet.mNumber = number;
    packet.mAcknowledged = acknowledged;
    packet.mSessionId = id;
    packet.mFlags = flags;
    packet.mLength = uint16_t(data.size());
    std::memcpy(packet.mData, data.data(), data.size());
    std::vector<uint8_t> bytes(rySockRUDPPacket::kMaxDatagram);
    bytes.resize(size_t(packet.Encode(bytes.data())));
    return bytes;
}
