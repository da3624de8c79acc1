#pragma once

#include "ryLogThrottle.h"
#include "ryMutex.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPSession.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <unordered_map>
#include <vector>

// A datagram that the core wants sent: its address and its plain bytes (not yet encrypted).
struct rySockRUDPOutgoing {
    sockaddr_in address{};
    int32_t length = 0;
    uint8_t data[rySockRUDPPacket::kMaxDatagram];
};

// The reliable-UDP protocol of one UDP socket without the socket, the cipher and the clock:
// decrypted datagrams and the time go in, datagrams to send and the next deadline come out.
// It numbers, acknowledges and retransmits the packets of every session, keeps their windows,
// keep-alives and dead-peer timers, and hands sessions that peers open to AcceptSession.
//
// Sessions opened by peers are taken only when the socket accepts them (SetAccepting), and each
// gets a fresh, unpredictable id in its answer, so that datagrams recorded from an earlier
// session find nothing when they are sent again. Sessions from one address and in total are
// limited; datagrams that are refused are logged at a limited rate.
//
// Times are microseconds of one monotonic clock chosen by the caller.
// Threads: Receive, Collect and NextDeadline belong to the socket's thread; OpenSession,
// AcceptSession, StartClose, Release, Refuse and RemoveSession may be called from any thread.
// Lock order: the core's lock before a session's.
class rySockRUDPCore : public virtual ryObject {
public:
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

    // A new session to peer with a SYN queued. Owned by the core until RemoveSession.
    rySockRUDPSession* OpenSession(const sockaddr_in& peer);
    // The oldest session a peer opened that nobody took yet, or null.
    rySockRUDPSession* AcceptSession();
    // Queues the FIN of a session that is still established. True when the caller should wait
    // for the answer (or the session's close) before RemoveSession; false when the session is
    // unknown or not established.
    bool StartClose(rySockRUDPSession* session);
    // Deletes the session (nothing when it is unknown).
    void RemoveSession(rySockRUDPSession* session);
    // The owner lets go of the session without waiting: a FIN follows what was written, and
    // the core deletes the session once the peer answered it (or closed first), or
    // kReleaseWait after the release.
    void Release(rySockRUDPSession* session);
    // Turns a session a peer opened away at once: one FIN, and the session is deleted.
    void Refuse(rySockRUDPSession* session);
    // Sessions released and not yet deleted.
    int32_t GetReleasedCount() const;

    // Whether SYNs of peers open sessions here (off: a socket that only opens sessions).
    void SetAccepting(bool accepting);
    void SetSessionLimits(int32_t total, int32_t perAddress);
    // The ids given to sessions that peers open: random unless set (tests).
    void SetIdSource(std::function<uint16_t()> source) { mIdSource = std::move(source); }
    bool HasSession(const rySockRUDPSession* session) const;
    int32_t GetSessionCount() const;

    // One decrypted datagram of size bytes from from.
    void Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from, int64_t now);
    // Runs the timers and fills up to max datagrams due now; returns how many. Fewer than max:
    // nothing else is due now.
    int32_t Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now);
    // When Collect has work next: now or later, -1 when nothing is waiting for time.
    int64_t NextDeadline(int64_t now) const;

    // Called from the writing thread when a session has something new to send while the
    // socket's thread may be asleep; once until ClearWakeUp. Set it before use.
    void SetWakeUp(std::function<void()> wakeUp) { mWakeUp = std::move(wakeUp); }
    // The socket's thread, before it collects: later writes wake it again.
    void ClearWakeUp() { mWakeUpPending.store(false); }
    // Called (socket's thread) when a peer opened a session.
    void SetAcceptHandler(std::function<void()> handler) { mAcceptHandler = std::move(handler); }

    uint16_t GetIdCounter() const;
    void SetIdCounter(uint16_t counter);
    // Sessions created from now on number their packets after first (peers start at 1); lets
    // tests cross the 32-bit wrap.
    void SetFirstPacketNumber(uint32_t first) { mFirstNumber = first; }
    // kGiveUpAfter unless set; lets tests on real sockets see a silent peer given up. The
    // longest pause between transmissions is a sixth of it, at most 10 s.
    void SetGiveUpAfter(int64_t microseconds) { mGiveUpAfter = microseconds; }

private:
    friend class rySockRUDPSession;

    // Under the lock: where the session list holds session, or its end.
    std::vector<std::unique_ptr<rySockRUDPSession>>::const_iterator
    Owner(const rySockRUDPSession* session) const;
    rySockRUDPSession* Find(uint16_t id, const sockaddr_in& from) const;
    rySockRUDPSession* FindOpener(uint16_t oldId, const sockaddr_in& from) const;
    // A free id for a session to peer that this side opens; raises when none is left.
    uint16_t NextFreeId(const sockaddr_in& peer);
    // A free, unpredictable id for a session that peer opens; 0 when none was found.
    uint16_t AcceptorId(const sockaddr_in& peer);
    void Add(rySockRUDPSession* session);
    // Under the lock: takes the session out of every list and deletes it; its unsent answers
    // go out after it.
    void Erase(std::vector<std::unique_ptr<rySockRUDPSession>>::const_iterator owner);
    // Under the lock: why a SYN from from cannot open a session, or null.
    const char* SynRefusal(const sockaddr_in& from) const;
    // Under the lock: deletes released sessions that are done with.
    void SweepReleased(int64_t now);

    void RequestWakeUp();

    void OnSyn(const rySockRUDPPacket& header, const sockaddr_in& from, int64_t now);
    void OnSynAck(rySockRUDPSession& session, const rySockRUDPPacket& header, const uint8_t* data,
                  int64_t now);
    void OnFinAck(rySockRUDPSession& session, const rySockRUDPPacket& header, int64_t now);
    void OnFin(rySockRUDPSession& session, const rySockRUDPPacket& header, int64_t now);
    void CloseOnFin(rySockRUDPSession& session, uint32_t number);
    // Whether a packet of the session's stream may be held: false (counted, logged) when its
    // buffers are full.
    bool HasRoom(rySockRUDPSession& session, const rySockRUDPPacket& header, bool inOrder);
    void OnData(rySockRUDPSession& session, const rySockRUDPPacket& header, const uint8_t* data,
                int64_t now);
    void AckPacket(rySockRUDPSession& session, uint32_t number, int64_t now);
    void MarkLost(rySockRUDPSession& session, rySockRUDPPacket& packet, bool timeout);
    void QueueControl(rySockRUDPSession& session, uint8_t flags, uint32_t acknowledged);
    // Appends a numbered packet (SYN, data, FIN) to the session's send buffer.
    void AppendNumbered(rySockRUDPSession& session, uint8_t flags);

    // The timer work and sending of one session; false when out is full.
    bool HandleSession(rySockRUDPSession& session, rySockRUDPOutgoing* out, int32_t max,
                       int32_t& count, int64_t now);
    bool CheckTimeouts(rySockRUDPSession& session, int64_t now);
    // An acknowledgement of a packet that is answered already.
    void OnOldAck(rySockRUDPSession& session, uint32_t number, int64_t now);
    // The peer answered lately: it is there, if perhaps without room to take more.
    bool PeerAnswers(const rySockRUDPSession& session, int64_t now) const;
    int64_t LongestBackoff() const;
    int64_t RetransmitDue(const rySockRUDPSession& session, const rySockRUDPPacket& packet,
                          int64_t now) const;
    void Transmit(rySockRUDPSession& session, rySockRUDPPacket& packet, rySockRUDPOutgoing& out,
                  int64_t now);
    static void EncodeControl(uint16_t id, const rySockRUDPSession::Control& control,
                              const sockaddr_in& peer, rySockRUDPOutgoing& out,
                              uint32_t number = 0);
    int64_t SessionDeadline(const rySockRUDPSession& session, int64_t now) const;

    mutable ryMutex mMutex;
    std::vector<std::unique_ptr<rySockRUDPSession>> mSessions;
    std::unordered_map<uint64_t, rySockRUDPSession*> mById; // by peer and id
    // Sessions peers opened, by peer and the id their SYN named (to know a repeated SYN).
    std::unordered_map<uint64_t, rySockRUDPSession*> mBySynId;
    std::deque<rySockRUDPSession*> mAcceptQueue;
    // Control packets of sessions removed before they went out (and the FIN of a refused
    // session, the one numbered packet sent this way).
    struct Orphan {
        sockaddr_in peer;
        uint16_t id;
        rySockRUDPSession::Control control;
        uint32_t number = 0;
    };
    std::deque<Orphan> mOrphans;
    static constexpr size_t kMaxOrphans = 4096;
    void AddOrphan(const Orphan& orphan);
    std::unordered_map<uint32_t, int32_t> mPerAddress; // sessions by peer address
    uint16_t mIdCounter = 0;
    bool mAccepting = false;
    int32_t mMaxSessions = kMaxSessions;
    int32_t mMaxPerAddress = kMaxSessionsPerAddress;
    int32_t mReleased = 0;
    std::function<uint16_t()> mIdSource;
    ryLogThrottle mRefusalLog{kRefusalLogBurst, kRefusalLogInterval};
    uint32_t mFirstNumber = 0;
    int64_t mGiveUpAfter = kGiveUpAfter;
    size_t mNextSession = 0; // where Collect starts, for fairness between sessions
    std::atomic<bool> mWakeUpPending{false};
    std::function<void()> mWakeUp;
    std::function<void()> mAcceptHandler;
};
