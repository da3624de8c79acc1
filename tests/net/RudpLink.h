#pragma once

// Two reliable-UDP cores joined by a simulated link on a virtual clock: datagrams that one core
// gives out reach the other after a delay, or are lost, duplicated or reordered as the link's
// settings and its seeded random numbers say. Nothing here touches a socket or the real clock,
// so minutes of protocol run in milliseconds.

#include "RudpDatagram.h"
#include "ryLog.h"
#include "ryMutex.h"
#include "rySockRUDPEndpoint.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace rudptest {

inline sockaddr_in Address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

// A plain datagram as a peer puts it on the wire before encryption.
inline std::vector<uint8_t> Datagram(uint32_t number, uint32_t acknowledged, uint16_t id,
                                     uint8_t flags, const std::string& data = "") {
    return RudpDatagram(number, acknowledged, id, flags, data);
}

// Every line written to it, whatever its level.
class LineLog : public ryLog {
public:
    LineLog() { SetMask(0xffffffff); }
    bool Contains(const std::string& text) const {
        for (const auto& line : mLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear() { mLines.clear(); }
    const std::vector<std::string>& Lines() const { return mLines; }

protected:
    void WriteLog(const char* text, int32_t) override { mLines.emplace_back(text); }

private:
    std::vector<std::string> mLines;
};

// What one direction of the link does to the datagrams crossing it.
struct LinkSettings {
    int64_t delay = 10000; // microseconds, one way
    int64_t jitter = 0;
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;        // such a datagram is held back by up to four delays more
    double bytesPerSecond = 0; // 0: no limit
    size_t queueLimit = 0;     // datagrams waiting for the rate limit; 0: none
};

// A datagram as it crossed the link, decoded, with the time it was sent.
struct Seen {
    int64_t time;
    int from; // 0: core A sent it, 1: core B
    rySockRUDPPacket header;
    int32_t size;
};

class Link {
public:
    static constexpr int kPortA = 40001;
    static constexpr int kPortB = 40002;

    // Both sides accept sessions; the ids they give are drawn from the link's seeded numbers,
    // so that a run repeats exactly.
    explicit Link(uint32_t seed = 1) : mRandom(seed) {
        for (auto& core : mCore) {
            core.SetAccepting(true);
            core.SetIdSource([this] { return uint16_t(mRandom()); });
        }
    }

    rySockRUDPEndpoint& A() { return mCore[0]; }
    rySockRUDPEndpoint& B() { return mCore[1]; }
    int64_t Now() const { return mNow; }
    LinkSettings& Settings(int from) { return mSettings[from]; }
    // Keeps every datagram that crosses (or is lost on) the link in Trace().
    void Record(bool on) { mRecord = on; }
    const std::vector<Seen>& Trace() const { return mTrace; }
    // Decides the fate of single datagrams: true drops it (before the link's own loss).
    std::function<bool(const Seen&)> drop;

    // Hands one datagram to a core as if it arrived from the other side's address.
    void Inject(int to, const uint8_t* bytes, int32_t size) {
        mCore[to].Receive(bytes, size, Address(to == 0 ? kPortB : kPortA), mNow);
    }

    // Everything the cores want to send now goes onto the link.
    void Pump() {
        for (int side = 0; side < 2; ++side) {
            for (;;) {
                int32_t count = mCore[side].Collect(mOut.data(), int32_t(mOut.size()), mNow);
                for (int32_t i = 0; i < count; ++i)
                    Transmit(side, mOut[size_t(i)]);
                if (count < int32_t(mOut.size()))
                    break;
            }
        }
    }

    // Moves the clock to the next event no later than until, delivers what is due, and pumps.
    // False when nothing at all is waiting.
    bool Step(int64_t until) {
        Pump();
        int64_t next = until;
        if (!mInFlight.empty())
            next = std::min(next, mInFlight.top().due);
        for (auto& core : mCore) {
            int64_t deadline = core.NextDeadline(mNow);
            if (deadline >= 0)
                next = std::min(next, deadline);
        }
        if (next > mNow)
            mNow = next;
        bool any = false;
        while (!mInFlight.empty() && mInFlight.top().due <= mNow) {
            Flight flight = mInFlight.top();
            mInFlight.pop();
            mCore[flight.to].Receive(flight.bytes.data(), int32_t(flight.bytes.size()),
                                     Address(flight.to == 0 ? kPortB : kPortA), mNow);
            any = true;
        }
        Pump();
        return any || !mInFlight.empty();
    }

    // Runs until the clock reaches until.
    void RunUntil(int64_t until) {
        while (mNow < until)
            Step(until);
    }
    // Runs until done() holds or the clock reaches until; whether done() held.
    bool RunUntil(const std::function<bool()>& done, int64_t until) {
        while (!done()) {
            if (mNow >= until)
                return false;
            Step(until);
        }
        return true;
    }

    // Opens a session from A to B and lets B accept it.
    std::pair<rySockRUDPSession*, rySockRUDPSession*> Connect(int64_t within = 5000000) {
        rySockRUDPSession* opener = A().OpenSession(Address(kPortB));
        rySockRUDPSession* accepted = nullptr;
        RunUntil(
            [&] {
                if (!accepted)
                    accepted = B().AcceptSession();
                return accepted && opener->IsEstablished();
            },
            mNow + within);
        return {opener, accepted};
    }

private:
    struct Flight {
        int64_t due;
        uint64_t order;
        int to;
        std::vector<uint8_t> bytes;
        bool operator<(const Flight& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    double Uniform() { return std::uniform_real_distribution<double>(0, 1)(mRandom); }

    void Transmit(int from, const rySockRUDPOutgoing& out) {
        Seen seen{mNow, from, {}, out.length};
        seen.header.ParseHeader(out.data, out.length);
        if (mRecord)
            mTrace.push_back(seen);
        const LinkSettings& link = mSettings[from];
        if ((drop && drop(seen)) || Uniform() < link.loss)
            return;
        int64_t leave = mNow;
        if (link.bytesPerSecond > 0) {
            // A bottleneck: datagrams leave one after another at its rate, behind a queue.
            int64_t serialise = int64_t(double(out.length) * 1e6 / link.bytesPerSecond);
            mLinkFree[from] = std::max(mLinkFree[from], mNow);
            size_t queued = size_t((mLinkFree[from] - mNow) / std::max<int64_t>(serialise, 1));
            if (link.queueLimit > 0 && queued >= link.queueLimit)
                return;
            mLinkFree[from] += serialise;
            leave = mLinkFree[from];
        }
        int copies = Uniform() < link.duplicate ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            int64_t due = leave + link.delay;
            if (link.jitter > 0)
                due += int64_t(Uniform() * double(link.jitter));
            if (Uniform() < link.reorder)
                due += int64_t(Uniform() * 4 * double(link.delay));
            mInFlight.push(Flight{due, mOrder++, 1 - from,
                                  std::vector<uint8_t>(out.data, out.data + out.length)});
        }
    }

    rySockRUDPEndpoint mCore[2];
    LinkSettings mSettings[2];
    std::mt19937 mRandom;
    int64_t mNow = 1000000;
    int64_t mLinkFree[2] = {0, 0};
    uint64_t mOrder = 0;
    std::priority_queue<Flight> mInFlight;
    std::vector<rySockRUDPOutgoing> mOut = std::vector<rySockRUDPOutgoing>(64);
    bool mRecord = false;
    std::vector<Seen> mTrace;
};

// The byte at position i of the stream with the given seed: a cheap, position-keyed pattern, so
// a byte out of place or lost shows.
inline uint8_t StreamByte(uint32_t seed, uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) << 32);
    x ^= x >> 29;
    return uint8_t(x * 0xBF58476D1CE4E5B9ull >> 56);
}

// One direction of a transfer: writes length bytes of the seed's stream into from, reads them
// from to and checks them.
class Transfer {
public:
    Transfer(rySockRUDPSession* from, rySockRUDPSession* to, uint32_t seed, uint64_t length)
        : mFrom(from), mTo(to), mSeed(seed), mLength(length) {}

    // Writes what fits and, unless the reader has stalled, reads what is there; false at the
    // first wrong byte.
    bool Step(bool reading = true) {
        uint8_t buffer[16384];
        while (mWritten < mLength) {
            // Only what the session takes now: the pattern costs time to make.
            int32_t room = mFrom->GetWritable();
            int32_t piece = int32_t(std::min<uint64_t>(
                {sizeof buffer, mLength - mWritten, uint64_t(std::max(room, 0))}));
            if (piece == 0)
                break;
            for (int32_t i = 0; i < piece; ++i)
                buffer[i] = StreamByte(mSeed, mWritten + uint64_t(i));
            int32_t taken = mFrom->Write(buffer, piece);
            if (taken <= 0)
                break;
            mWritten += uint64_t(taken);
        }
        while (reading) {
            int32_t got = mTo->Read(buffer, sizeof buffer);
            if (got <= 0) {
                mEnded = got < 0;
                break;
            }
            for (int32_t i = 0; i < got; ++i)
                if (buffer[i] != StreamByte(mSeed, mRead + uint64_t(i)))
                    return false;
            mRead += uint64_t(got);
        }
        return true;
    }
    bool WriteDone() const { return mWritten == mLength; }
    uint64_t Written() const { return mWritten; }
    bool ReadDone() const { return mRead == mLength; }
    bool ReadEnded() const { return mEnded; }
    uint64_t Read() const { return mRead; }

private:
    rySockRUDPSession* mFrom;
    rySockRUDPSession* mTo;
    uint32_t mSeed;
    uint64_t mLength;
    uint64_t mWritten = 0;
    uint64_t mRead = 0;
    bool mEnded = false;
};

} // namespace rudptest
