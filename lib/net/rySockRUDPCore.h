#pragma once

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
// Times are microseconds of one monotonic clock chosen by the caller.
// Threads: Receive, Collect and NextDeadline belong to the socket's thread; OpenSession,
// AcceptSession, StartClose and RemoveSession may be called from any thread. Lock order: the
// core's lock before a session's.
class rySockRUDPCore : public virtual ryObject {
public:
    static constexpr int64_t kKeepAliveAfter = 60000000; // without sending
    static constexpr int64_t kDeadPeerAfter = 300000000; // without receiving
    static constexpr int kMaxTransmissions = 7;
    // However fast the retransmissions were, a packet is given up only this long after it
    // first left, and the last of them waits for half of it.
    static constexpr int64_t kGiveUpAfter = 60000000;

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
    uint16_t NextFreeId(const sockaddr_in& peer);
    void Add(rySockRUDPSession* session);
    void RequestWakeUp();

    void OnSyn(const rySockRUDPPacket& header, const sockaddr_in& from, int64_t now);
    void OnSynAck(rySockRUDPSession& session, const rySockRUDPPacket& header, const uint8_t* data,
                  int64_t now);
    void OnFinAck(rySockRUDPSession& session, const rySockRUDPPacket& header, int64_t now);
    void OnFin(rySockRUDPSession& session, const rySockRUDPPacket& header, int64_t now);
    void CloseOnFin(rySockRUDPSession& session, uint32_t number);
    // A received data packet's own copy, for the session's buffers.
    static std::unique_ptr<rySockRUDPPacket>
    CopyIn(rySockRUDPSession& session, const rySockRUDPPacket& header, const uint8_t* data);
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
                              const sockaddr_in& peer, rySockRUDPOutgoing& out);
    int64_t SessionDeadline(const rySockRUDPSession& session, int64_t now) const;

    mutable ryMutex mMutex;
    std::vector<std::unique_ptr<rySockRUDPSession>> mSessions;
    std::unordered_map<uint64_t, rySockRUDPSession*> mById; // by peer and id
    std::deque<rySockRUDPSession*> mAcceptQueue;
    // Control packets of sessions removed before they went out.
    struct Orphan {
        sockaddr_in peer;
        uint16_t id;
        rySockRUDPSession::Control control;
    };
    std::deque<Orphan> mOrphans;
    uint16_t mIdCounter = 0;
    uint32_t mFirstNumber = 0;
    int64_t mGiveUpAfter = kGiveUpAfter;
    size_t mNextSession = 0; // where Collect starts, for fairness between sessions
    std::atomic<bool> mWakeUpPending{false};
    std::function<void()> mWakeUp;
    std::function<void()> mAcceptHandler;
};
