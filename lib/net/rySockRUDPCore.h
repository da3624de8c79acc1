#pragma once

#include "ryLogThrottle.h"
#include "ryObject.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPState.h"

#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <unordered_map>
#include <vector>

// A decrypted datagram handed in, and where it came from.
struct rySockRUDPIncoming {
    const uint8_t* data;
    int32_t length;
    sockaddr_in from;
};

// A datagram that the core wants sent: its address and its plain bytes (not yet encrypted).
struct rySockRUDPOutgoing {
    sockaddr_in address{};
    int32_t length = 0;
    uint8_t data[rySockRUDPPacket::kMaxDatagram];
};

// The reliable-UDP protocol of one UDP socket, without the socket, the cipher, the clock, the
// threads and any lock: decrypted datagrams and the time go in, datagrams to send, the sessions
// whose state changed (bytes arrived, room to write, established, closed) and the next
// deadline come out. It numbers, acknowledges and retransmits the packets of every session,
// keeps their windows, keep-alives and dead-peer timers, and owns every session's state
// (rySockRUDPState); its users name a session by its handle, a number that never comes back.
//
// Sessions opened by peers are taken only when the socket accepts them (SetAccepting), and each
// gets a fresh, unpredictable id in its answer, so that datagrams recorded from an earlier
// session find nothing when they are sent again. Sessions from one address and in total are
// limited; datagrams that are refused are logged at a limited rate.
//
// Times are microseconds of one monotonic clock chosen by the caller.
// Threads: one at a time (rySockRUDPEndpoint holds a lock around it).
class rySockRUDPCore : public virtual ryObject {
public:
    using Handle = uint64_t;
    using Statistics = rySockRUDPState::Statistics;

    static constexpr int64_t kKeepAliveAfter = 60000000; // without sending
    static constexpr int64_t kDeadPeerAfter = 300000000; // without receiving
    static constexpr int kMaxTransmissions = 7;
    // However fast the retransmissions were, a packet is given up only this long after it
    // first left, and the last of them waits for half of it.
    static constexpr int64_t kGiveUpAfter = 60000000;
    // A released session whose close is not answered is deleted this long after its release.
    static constexpr int64_t kReleaseWait = 5000000;
    // Sessions at once, in total and from one address (opened there or here).
    static constexpr int32_t kMaxSessions = 8192;
    static constexpr int32_t kMaxSessionsPerAddress = 1024;
    // Ids this side chooses for sessions it opens lie below kFirstAcceptorId; ids it gives to
    // sessions that peers open lie from there on, so the two never meet.
    static constexpr uint16_t kFirstAcceptorId = 0x8000;
    // Refused datagrams: this many log lines per interval at most, then a count.
    static constexpr int32_t kRefusalLogBurst = 5;
    static constexpr int64_t kRefusalLogInterval = 10000000;

    rySockRUDPCore();
    ~rySockRUDPCore() override;

    // A new session to peer with a SYN queued; raises when no id is free.
    Handle Open(const sockaddr_in& peer);
    // The oldest session a peer opened that nobody took yet, or 0.
    Handle Accept();
    // Whether the handle names a session (not yet removed, released or refused).
    bool Has(Handle handle) const;

    // The owner's side of a session. Each gives the same answers as the session's handle
    // (rySockRUDPSession); an unknown handle counts as a closed session.
    int32_t Write(Handle handle, const uint8_t* data, int32_t length);
    int32_t Read(Handle handle, uint8_t* out, int32_t size);
    void ShutdownWrite(Handle handle);
    uint16_t GetId(Handle handle) const;
    bool IsEstablished(Handle handle) const;
    bool IsClosed(Handle handle) const;
    int32_t GetReadable(Handle handle) const;
    int32_t GetWritable(Handle handle) const;
    sockaddr_in GetPeer(Handle handle) const;
    Statistics GetStatistics(Handle handle) const;

    // Queues the FIN of a session that is still established. True when the caller should wait
    // for the answer (or the session's close) before Remove; false when the session is
    // unknown or not established.
    bool StartClose(Handle handle);
    // Deletes the session; its unsent answers go out all the same.
    void Remove(Handle handle);
    // The owner lets go of the session without waiting: a FIN follows what was written, and
    // the core deletes the session once the peer answered it (or closed first), or
    // kReleaseWait after the release.
    void Release(Handle handle);
    // Turns a session a peer opened away at once: one FIN, and the session is deleted.
    void Refuse(Handle handle);

    // One decrypted datagram of size bytes from from.
    void Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from, int64_t now);
    // Runs the timers and fills up to max datagrams due now; returns how many. Fewer than max:
    // nothing else is due now.
    int32_t Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now);
    // When Collect has work next: now or later, -1 when nothing is waiting for time.
    int64_t NextDeadline(int64_t now) const;
    // The sessions whose state changed for their owner since the last call (each once), and
    // whether sessions were opened by peers meanwhile.
    void TakeChanges(std::vector<Handle>& changed, bool& accepted);
    // Whether an owner's call since the last time gave Collect something to send (the
    // socket's thread may sleep and must be woken).
    bool TakeWork() {
        bool work = mWork;
        mWork = false;
        return work;
    }

    int32_t GetSessionCount() const { return int32_t(mSessions.size()); }
    // Sessions released and not yet deleted.
    int32_t GetReleasedCount() const { return mReleased; }

    // Whether SYNs of peers open sessions here (off: a socket that only opens sessions).
    void SetAccepting(bool accepting) { mAccepting = accepting; }
    void SetSessionLimits(int32_t total, int32_t perAddress);
    // The ids given to sessions that peers open: random unless set (tests).
    void SetIdSource(std::function<uint16_t()> source) { mIdSource = std::move(source); }
    uint16_t GetIdCounter() const { return mIdCounter; }
    void SetIdCounter(uint16_t counter) { mIdCounter = counter; }
    // Sessions created from now on number their packets after first (peers start at 1); lets
    // tests cross the 32-bit wrap.
    void SetFirstPacketNumber(uint32_t first) { mFirstNumber = first; }
    // kGiveUpAfter unless set; lets tests on real sockets see a silent peer given up. The
    // longest pause between transmissions is a sixth of it, at most 10 s.
    void SetGiveUpAfter(int64_t microseconds) { mGiveUpAfter = microseconds; }

private:
    using State = rySockRUDPState;
    // Control packets of sessions removed before they went out (and the FIN of a refused
    // session, the one numbered packet sent this way).
    struct Orphan {
        sockaddr_in peer;
        uint16_t id;
        State::Control control;
        uint32_t number = 0;
    };
    static constexpr size_t kMaxOrphans = 4096;

    State* Find(Handle handle) const;
    State* FindById(uint16_t id, const sockaddr_in& from) const;
    State* FindOpener(uint16_t oldId, const sockaddr_in& from) const;
    // A free id for a session to peer that this side opens; raises when none is left.
    uint16_t NextFreeId(const sockaddr_in& peer);
    // A free, unpredictable id for a session that peer opens; 0 when none was found.
    uint16_t AcceptorId(const sockaddr_in& peer);
    State& Add(uint16_t id, const sockaddr_in& peer);
    // Takes the session out of every list and deletes it; its unsent answers go out after it.
    void Erase(Handle handle);
    void AddOrphan(const Orphan& orphan);
    // Why a SYN from from cannot open a session, or null.
    const char* SynRefusal(const sockaddr_in& from) const;
    // Deletes released sessions that are done with.
    void SweepReleased(int64_t now);
    // The owner must look at the session: bytes arrived, room, established or closed.
    void Signal(State& session);
    void Close(State& session);

    void OnSyn(const rySockRUDPPacket& header, const sockaddr_in& from, int64_t now);
    void OnSynAck(State& session, const rySockRUDPPacket& header, const uint8_t* data, int64_t now);
    void OnFinAck(State& session, const rySockRUDPPacket& header, int64_t now);
    void OnFin(State& session, const rySockRUDPPacket& header, int64_t now);
    void CloseOnFin(State& session, uint32_t number);
    // Whether a packet of the session's stream may be held: false (counted, logged) when its
    // buffers are full.
    bool HasRoom(State& session, const rySockRUDPPacket& header, bool inOrder);
    void OnData(State& session, const rySockRUDPPacket& header, const uint8_t* data, int64_t now);
    void AckPacket(State& session, uint32_t number, int64_t now);
    void MarkLost(State& session, rySockRUDPPacket& packet, bool timeout);

    // The timer work and sending of one session; false when out is full.
    bool HandleSession(State& session, rySockRUDPOutgoing* out, int32_t max, int32_t& count,
                       int64_t now);
    bool CheckTimeouts(State& session, int64_t now);
    // An acknowledgement of a packet that is answered already.
    void OnOldAck(State& session, uint32_t number, int64_t now);
    // The peer answered lately: it is there, if perhaps without room to take more.
    bool PeerAnswers(const State& session, int64_t now) const;
    int64_t LongestBackoff() const;
    int64_t RetransmitDue(const State& session, const rySockRUDPPacket& packet, int64_t now) const;
    void Transmit(State& session, rySockRUDPPacket& packet, rySockRUDPOutgoing& out, int64_t now);
    static void EncodeControl(uint16_t id, const State::Control& control, const sockaddr_in& peer,
                              rySockRUDPOutgoing& out, uint32_t number = 0);
    int64_t SessionDeadline(const State& session, int64_t now) const;

    // Declared first: the sessions give their packets back to it when they go.
    rySockRUDPPacketPool mPool;
    // Every session, in the order they came (Collect serves them in turn from mNextSession).
    std::vector<std::unique_ptr<State>> mSessions;
    std::unordered_map<Handle, State*> mByHandle;
    std::unordered_map<uint64_t, State*> mById; // by peer and id
    // Sessions peers opened, by peer and the id their SYN named (to know a repeated SYN).
    std::unordered_map<uint64_t, State*> mBySynId;
    std::unordered_map<uint32_t, int32_t> mPerAddress; // sessions by peer address
    std::deque<Handle> mAcceptQueue;
    std::deque<Orphan> mOrphans;
    std::vector<Handle> mChanged;
    bool mAccepted = false;
    bool mWork = false;
    Handle mNextHandle = 1;
    uint16_t mIdCounter = 0;
    uint32_t mFirstNumber = 0;
    int64_t mGiveUpAfter = kGiveUpAfter;
    bool mAccepting = false;
    int32_t mMaxSessions = kMaxSessions;
    int32_t mMaxPerAddress = kMaxSessionsPerAddress;
    int32_t mReleased = 0;
    size_t mNextSession = 0; // where Collect starts, for fairness between sessions
    std::function<uint16_t()> mIdSource;
    ryLogThrottle mRefusalLog{kRefusalLogBurst, kRefusalLogInterval};
};
