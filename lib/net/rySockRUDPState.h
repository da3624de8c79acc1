#pragma once

#include "rySockRUDPPacket.h"
#include "rySockRUDPWindow.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <vector>

// Packets that sessions are done with, for the next ones: allocating a packet costs more than
// the rest of its handling on a fast path. Shared by the sessions of one core and bounded.
// Threads: whoever holds the core.
class rySockRUDPPacketPool {
public:
    static constexpr size_t kMaxSpare = 4096;
    std::unique_ptr<rySockRUDPPacket> Take();
    void Give(std::unique_ptr<rySockRUDPPacket> packet);

private:
    std::vector<std::unique_ptr<rySockRUDPPacket>> mSpare;
};

// What the reliable-UDP core keeps of one session: the numbers, the buffers of both directions,
// the window and the timers, in plain structures. The core changes it; its owner reads and
// writes bytes through the core. Nothing here locks, waits or holds a descriptor.
// Threads: whoever holds the core (one thread at a time).
struct rySockRUDPState {
    // What Write takes beyond the packets in flight before it tells the writer to wait.
    static constexpr int32_t kSendBufferLimit = 4 * 1024 * 1024;
    // A writer told to wait gets room again once this much is free, so that it refills the
    // buffer in large pieces rather than a packet's worth at a time.
    static constexpr int32_t kWriteResume = 512 * 1024;
    // Packets received and not yet read (in order or not) beyond which data is dropped
    // unacknowledged, so that the peer sends it again later.
    static constexpr int32_t kReceiveLimit = 8192;
    // What received data may hold of memory: each session up to kHeldLimit, charged by what
    // it really holds (packed records for data in order, the bytes themselves and a fixed
    // overhead for a packet beyond a gap), so that tiny packets cannot pin whole records. The
    // first kHeldGuaranteed of each session are always there; beyond that, sessions share what
    // the process allows (SetProcessHeldLimit).
    static constexpr int64_t kHeldLimit =
        int64_t(kReceiveLimit) * int64_t(sizeof(rySockRUDPPacket));
    static constexpr int64_t kHeldGuaranteed = 64 * 1024;
    static constexpr int64_t kDefaultProcessHeldLimit = 256 * 1024 * 1024;
    // The charge of a packet waiting beyond a gap, besides its bytes.
    static constexpr int32_t kWaitingOverhead = 96;

    // The sender's figures and the receiver's buffer, for logs and measurements.
    struct Statistics {
        double window;
        uint32_t inFlight;
        uint32_t losses;
        int64_t smoothedRtt; // microseconds
        int64_t minRtt;
        double bandwidth;         // packets per second
        uint16_t oldestSendCount; // transmissions of the oldest packet not yet answered
        uint32_t refused;         // data packets received without room for them
        int32_t unread;           // packets received and not read yet, in order and not
        int64_t held;             // memory charged for received data
        int64_t lostAtClose;      // bytes written that the peer never acknowledged
        uint64_t sent;            // data packets sent, every transmission counted
        uint64_t resent;          // of those, transmissions after the first
    };

    using PacketPtr = std::unique_ptr<rySockRUDPPacket>;
    struct SerialLess {
        bool operator()(uint32_t a, uint32_t b) const { return rySockRUDPPacket::Before(a, b); }
    };
    // A transmission waiting for its answer, due to time out at due; kept in a heap with the
    // earliest first. Entries of packets answered or sent again since are dropped when they
    // come up.
    struct Transmission {
        int64_t due;
        uint32_t number;
        uint16_t sendCount;
        bool operator<(const Transmission& other) const { return due > other.due; }
    };
    // The transmissions waiting for their answer, the earliest due first. First transmissions
    // mostly come due in the order they left (their interval changes slowly), so they wait in a
    // queue kept in order; the few that would break its order, and those sent again (with
    // growing intervals), wait in a heap.
    class Timeouts {
    public:
        // A transmission that left now (a first one goes to the queue), or one that came up
        // and waits longer than it was due (to the heap).
        void Push(const Transmission& transmission, bool postponed = false);
        bool Empty() const { return mFirst.empty() && mAgain.empty(); }
        // The earliest due; only when not Empty.
        const Transmission& Earliest() const;
        void PopEarliest();
        void Clear();

    private:
        bool FirstIsEarlier() const;
        std::deque<Transmission> mFirst;
        std::vector<Transmission> mAgain; // a heap
    };
    // A packet waiting beyond a gap: its bytes only (a FIN waits as flags alone).
    struct Waiting {
        std::unique_ptr<uint8_t[]> bytes;
        uint16_t length = 0;
        uint8_t flags = 0;
    };
    // A control packet to send: an ACK, FIN+ACK or keep-alive carries no data.
    struct Control {
        uint8_t flags;
        uint32_t acknowledged;
    };

    rySockRUDPState(uint64_t handle, uint16_t id, const sockaddr_in& peer,
                    rySockRUDPPacketPool& pool);
    ~rySockRUDPState();
    rySockRUDPState(const rySockRUDPState&) = delete;
    rySockRUDPState& operator=(const rySockRUDPState&) = delete;

    // Received data held by all sessions of the process, and the limit beyond the share each
    // session is guaranteed. Any thread.
    static int64_t GetProcessHeld() { return sProcessHeld.load(); }
    static void SetProcessHeldLimit(int64_t bytes) { sProcessHeldLimit.store(bytes); }

    // Takes what fits of length bytes into packets to send; fewer (even 0) when the send
    // buffer is full, -1 when closed or shut.
    int32_t TakeBytes(const uint8_t* bytes, int32_t length);
    // Hands out up to size bytes received in order; -1 once closed and all is read. reopened:
    // the peer must be told that there is room again.
    int32_t GiveBytes(uint8_t* out, int32_t size, bool& reopened);
    int32_t Writable() const;
    Statistics GetStatistics() const;

    bool HasControl() const { return controlSent < control.size(); }
    PacketPtr NewPacket();
    void Recycle(PacketPtr packet);
    // Appends a numbered packet (SYN, data, FIN) to the send buffer.
    void AppendNumbered(uint8_t flags);
    void QueueControl(uint8_t flags, uint32_t acknowledged) {
        control.push_back({flags, acknowledged});
    }
    rySockRUDPPacket* FindSent(uint32_t number);
    void MarkClosed();
    // Whether charge more bytes may be held for received data, and the bookkeeping.
    bool CanHold(int64_t charge) const;
    void Charge(int64_t charge);
    // Appends bytes received in order, filling the last record first.
    void AppendReceived(const uint8_t* data, int32_t length);
    // How much a packet of length bytes in order would add.
    int64_t InOrderCharge(int32_t length) const;
    void DropReceived();
    static int64_t RecordCharge() { return int64_t(sizeof(rySockRUDPPacket)); }

    const uint64_t handle;
    // Set when something changed for the owner and the core has not reported it yet.
    bool changed = false;

    // Received in order, ready to read, packed into records; readOffset bytes of the first
    // are read already.
    std::deque<PacketPtr> received;
    int32_t readOffset = 0;
    int32_t readable = 0;
    std::map<uint32_t, Waiting, SerialLess> outOfOrder;
    int64_t held = 0; // charged for received and outOfOrder

    // Numbered packets from the oldest unacknowledged on, in number order; packets from
    // nextNew on have never been sent.
    std::deque<PacketPtr> sendBuffer;
    size_t nextNew = 0;
    int32_t bufferedBytes = 0;
    // Sent packets found lost, to be sent again, lowest number first.
    std::set<uint32_t, SerialLess> resend;
    Timeouts transmissions;
    // Packets in flight for the second time or more.
    std::set<uint32_t, SerialLess> retransmitted;
    // First transmissions up to this number have been checked against later answers.
    uint32_t lossScan = 0;
    std::vector<Control> control;
    size_t controlSent = 0; // those before it have gone out
    rySockRUDPPacketPool& spare;

    uint32_t lastNumber = 0;  // last packet number assigned
    uint32_t lastInOrder = 0; // last packet number received in order
    uint32_t inFlight = 0;
    uint32_t losses = 0;
    uint32_t refused = 0;
    uint64_t sent = 0;
    uint64_t resent = 0;
    rySockRUDPWindow window;

    uint16_t id;
    // The id the SYN carried: on the accepting side to know a repeated SYN, on the opening
    // side to know a repeated SYN+ACK after the peer gave the session another id.
    uint16_t synId;
    bool accepted = false;
    bool established = false;
    bool closed = false;
    bool writeShut = false;
    bool finQueued = false;
    bool writerWaiting = false;
    // The owner let go of it: the core deletes it once its close is answered, or at
    // releaseDeadline (set by the first timer work after the release).
    bool released = false;
    int64_t releaseDeadline = 0;
    int64_t lostAtClose = 0;
    int64_t lastReceived = 0;
    int64_t lastSent = 0;
    int64_t lastAckTime = 0; // the last acknowledgement of something new
    // The last sign that the peer takes part: an acknowledgement of anything, or a keep-alive.
    int64_t lastAnswer = 0;
    // An in-order packet was refused because the reader had not taken what came before: once
    // it has, the peer is told at once (an acknowledgement of the last packet taken).
    bool receiveFull = false;
    sockaddr_in peer;

private:
    static std::atomic<int64_t> sProcessHeld;
    static std::atomic<int64_t> sProcessHeldLimit;
};
