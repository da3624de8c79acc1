#include "ryLog.h"
#include "ryRijndael.h"
#include "rySockRUDPEndpoint.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Datagrams from two peers into one reliable-UDP core on a virtual clock, as the socket's
// driver hands them in, with the owner reading, writing and closing sessions in between.
//
// Input: one setup byte, then records until the input ends:
//     control (1) | clock step (1) | length (2, big-endian) | that many bytes
// Setup: bit 0 opens a session to peer 0 first and bit 1 one to peer 1 (so that the opener's
// paths, SYN+ACK and a renamed id, are reached); bit 2 starts packet numbers just before the
// 32-bit wrap. Control: bit 0 chooses the peer; bits 1-3 an owner action after the datagram;
// bits 4-7 pick the session it acts on. Each datagram goes in as plain bytes and, when it is a
// whole number of cipher blocks, decrypted with the socket key as well.
namespace {

constexpr int32_t kBatch = 16;
constexpr int32_t kMaxWrite = 4096;

void Check(bool condition) {
    if (!condition)
        abort();
}

sockaddr_in Peer(int index) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(40001 + index));
    return address;
}

// 0 to about 40 s, spread so that small values stay below a round trip and large ones reach the
// keep-alive and dead-peer timers within a few records.
int64_t ClockStep(uint8_t b) {
    return int64_t(b & 0x1f) * (int64_t(1) << (b >> 5)) * 10000;
}

ryRijndael& Cipher() {
    static ryRijndael* cipher = [] {
        auto* c = new ryRijndael;
        c->MakeKey("0123456789abcdef", nullptr, 16, 32);
        return c;
    }();
    return *cipher;
}

// Every line is formatted, as with the trace switched on, and then dropped.
class NullLog : public ryLog {
public:
    NullLog() { SetMask(0xffffffff); }

protected:
    void WriteLog(const char*, int32_t) override {}
};

NullLog& Lines() {
    static NullLog* log = new NullLog;
    return *log;
}

struct Fuzz {
    Fuzz() {
        core.SetLog(&Lines());
        core.SetAccepting(true);
        // The same input takes the same path: ids come from a counter, not the system.
        core.SetIdSource([this] { return uint16_t(++ids); });
    }

    uint16_t ids = 0;

    rySockRUDPEndpoint core;
    std::vector<rySockRUDPSession*> sessions;
    std::vector<rySockRUDPOutgoing> out = std::vector<rySockRUDPOutgoing>(kBatch);
    int64_t now = 1000000;
    uint64_t written = 0;

    void Drain() {
        // Every datagram given out is one the core itself would accept as sound.
        for (int round = 0; round < 1000; ++round) {
            int32_t count = core.Collect(out.data(), kBatch, now);
            Check(count >= 0 && count <= kBatch);
            for (int32_t i = 0; i < count; ++i) {
                const rySockRUDPOutgoing& datagram = out[size_t(i)];
                Check(datagram.length > 0 && datagram.length <= rySockRUDPPacket::kMaxDatagram);
                Check(datagram.length % rySockRUDPPacket::kBlockSize == 0);
                rySockRUDPPacket header;
                Check(header.ParseHeader(datagram.data, datagram.length) == nullptr);
            }
            if (count < kBatch)
                break;
        }
        int64_t deadline = core.NextDeadline(now);
        Check(deadline == -1 || deadline >= now);
    }

    void Act(uint8_t control, const uint8_t* data, int32_t size) {
        while (rySockRUDPSession* accepted = core.AcceptSession())
            sessions.push_back(accepted);
        int action = (control >> 1) & 7;
        if (sessions.empty() || action == 0)
            return;
        size_t index = size_t(control >> 4) % sessions.size();
        rySockRUDPSession* session = sessions[index];
        uint8_t buffer[kMaxWrite];
        switch (action) {
        case 1:
        case 2: {
            int32_t readable = session->GetReadable();
            int32_t got = session->Read(buffer, action == 1 ? 7 : kMaxWrite);
            Check(got >= -1 && got <= readable);
            Check(got != -1 || session->IsClosed());
            break;
        }
        case 3:
        case 4: {
            int32_t length = std::min(size, kMaxWrite);
            int32_t writable = session->GetWritable();
            int32_t taken = session->Write(data, length);
            Check(taken >= -1 && taken <= length);
            Check(taken == -1 || taken <= writable);
            if (taken > 0)
                written += uint64_t(taken);
            break;
        }
        case 5:
            session->ShutdownWrite();
            break;
        case 6:
            core.StartClose(session);
            break;
        case 7:
            core.RemoveSession(session);
            sessions.erase(sessions.begin() + ptrdiff_t(index));
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Fuzz fuzz;
    const uint8_t setup = data[0];
    if (setup & 4)
        fuzz.core.SetFirstPacketNumber(0xfffffff0u);
    for (int peer = 0; peer < 2; ++peer)
        if (setup & (1 << peer))
            fuzz.sessions.push_back(fuzz.core.OpenSession(Peer(peer)));
    fuzz.Drain();

    std::vector<uint8_t> plain(rySockRUDPPacket::kReadSize);
    size_t at = 1;
    while (at + 4 <= size) {
        const uint8_t control = data[at];
        fuzz.now += ClockStep(data[at + 1]);
        size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        // A datagram is never longer than a receive buffer.
        length = std::min({length, size - at, size_t(rySockRUDPPacket::kReadSize)});
        const uint8_t* datagram = data + at;
        at += length;
        const sockaddr_in from = Peer(control & 1);

        std::memcpy(plain.data(), datagram, length);
        fuzz.core.Receive(plain.data(), int32_t(length), from, fuzz.now);
        fuzz.Drain();
        if (length > 0 && length % rySockRUDPPacket::kBlockSize == 0) {
            std::memcpy(plain.data(), datagram, length);
            Cipher().Decrypt(plain.data(), plain.data(), int32_t(length), ryRijndael::ECB);
            fuzz.core.Receive(plain.data(), int32_t(length), from, fuzz.now);
            fuzz.Drain();
        }
        fuzz.Act(control, datagram, int32_t(length));
        fuzz.Drain();
    }
    return 0;
}
