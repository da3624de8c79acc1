#pragma once
#include "TunnelJournal.h"
#include "TunnelKey.h"
#include "TunnelTargets.h"
#include "UDTTunnelClnt.h"
#include "UDTTunnelList.h"
#include "ryDescriptorClient.h"
#include "ryLogThrottle.h"
#include "rySockRUDP.h"
#include "ryTask.h"
#include "ryTrigger.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

// The accepting side of reliable-UDP tunnels: it takes the sessions that peers open on its
// socket, reads each one's target line ("host:port\n"), and for a target its table allows
// starts a tunnel client that connects there and relays. Every other target is refused and
// logged, so the server is never an open proxy.
//
// It is meant to run unattended, so nobody can make it hold more than its limits. A session that
// has not sent its target line costs no thread and no descriptor; such sessions are limited per
// source address and in total, and when one source has its share the oldest of its waiting
// sessions is turned away first (a flood of openings delays only its own source). Refusals cost
// one datagram and no thread. The lines that outsiders cause are logged at a limited rate.
// Failures to start a tunnel (no descriptor or thread left) refuse that session only.
//
// Threads: the setters before Start; SendData, ReplaceTargets and GetTunnelCount from any
// thread; the rest on the server's task.
class UDTTunnelSrv : public ryTask {
public:
    // How long a new session may take to send its target line.
    static constexpr int32_t kTargetLineWaitMs = 10000;
    // Sessions waiting for their target line, in total and from one source address.
    static constexpr int32_t kMaxWaiting = 256;
    static constexpr int32_t kMaxWaitingPerSource = 16;
    // Lines that outsiders cause: this many per interval, then a count.
    static constexpr int32_t kLogBurst = 5;
    static constexpr int32_t kLogIntervalMs = 10000;
    // How long the end waits for the peers to answer the FINs of all tunnels together.
    static constexpr int32_t kCloseWaitMs = 5000;

    UDTTunnelSrv();
    ~UDTTunnelSrv() override;

    // The UDP port of the socket (0, the default: any free one) and the address it binds.
    void SetPort(int port);
    void SetBindAddress(const char* address);
    void SetKey(const TunnelKey& key);
    void SetTargets(const TunnelTargets& targets) { mTargets = targets; }
    // Any thread, also while it runs (a service reading its configuration again): the table that
    // target lines are checked against from the task's next pass on. The task swaps it in on its
    // own thread, where alone the table is read, and logs it; open tunnels go on.
    void ReplaceTargets(const TunnelTargets& targets);
    // How long a session may take for its target line (tests shorten it).
    void SetTargetLineWait(int32_t ms) { mTargetLineWaitMs = ms; }
    // Sessions (tunnels and waiting ones) in total and from one address.
    void SetSessionLimits(int32_t total, int32_t perAddress);
    // Records each tunnel (peer, target, bytes each way, duration, how it ended) and each
    // refused target in journal (not owned; null: none), naming this server as server, with
    // what serverContext adds. A tunnel that cannot be recorded is refused. Before Start.
    void SetJournal(ryJournal* journal, const char* server,
                    TunnelJournal::Context serverContext = nullptr);
    // How long a tunnel whose target stopped sending waits for the peer (UDTTunnelClnt).
    void SetLinger(int32_t ms) { mLingerMs = ms; }
    // Posts "senddata" (fields host, port, data) to the socket, which sends data as one plain
    // datagram.
    void SendData(const char* host, int port, const ryString& data);
    // Waits until the task has opened its socket: true when it listens.
    bool WaitUntilOpen(int32_t ms);
    // The UDP port it listens on, once open.
    int GetPort() const { return mSocket.GetPort(); }
    // How many tunnels its socket's thread relays itself; the rest run on their own tasks
    // (rySockRUDP::SetWorkLimit).
    void SetRelayLimit(int32_t tunnels) { mSocket.SetWorkLimit(tunnels); }
    int32_t GetTunnelCount() const { return mTunnels.GetCount(); }
    int32_t GetWaitingCount() const { return mWaitingCount; }

    bool OnInit() override;
    void OnExit() override;
    void OnEvent(ryEventClient& client) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnThreadTerminate(ryThread& thread) override;

private:
    // A session that has not sent its whole target line yet; the list is oldest first.
    struct Waiting {
        rySockRUDPSession* session;
        uint32_t source; // the peer's address
        ryString line;
        int64_t dueMs;
    };
    using WaitingList = std::list<Waiting>;

    void AcceptSessions();
    // Makes room for one more waiting session from source: turns away the oldest waiting one
    // of the same source when it has its share, else, when all are taken, the oldest one of
    // the source that holds the most.
    void MakeRoomFor(uint32_t source);
    WaitingList::iterator OldestFrom(uint32_t source);
    // Reads what arrived of the line: true once the session is done with (started or refused).
    bool ReadTargetLine(Waiting& waiting);
    void ReadWaitingLines();
    void StartTunnel(rySockRUDPSession* session, const ryString& line);
    void Refuse(rySockRUDPSession* session);
    // The journal's context of a session's tunnel: its peer and target.
    static TunnelJournal::Context JournalContext(const rySockRUDPSession& session,
                                                 const ryString& line, const ryString& host,
                                                 int port);
    void JournalEnd(UDTTunnelClnt& tunnel, bool stopping);
    void Forget(WaitingList::iterator it);
    void ArmDeadline();
    void EndTunnels();
    // On the task: takes the table ReplaceTargets handed in.
    void TakeNewTargets();

    rySockRUDP mSocket;
    TunnelTargets mTargets;
    ryDescriptorClient mAccepts;
    ryTrigger mDeadline;
    // Fired by waiting sessions when bytes arrive or they close: one wake-up for all of them.
    ryTrigger mWaitingChanged;
    int32_t mTargetLineWaitMs = kTargetLineWaitMs;
    int32_t mLingerMs = -1;
    rySemaphore mOpened;
    bool mOpenFailed = false;
    ryLogThrottle mLogThrottle{kLogBurst, kLogIntervalMs};
    WaitingList mWaiting;
    UDTTunnelList mTunnels;
    std::atomic<int32_t> mWaitingCount{0};
    TunnelJournal mJournal{nullptr, "", "udp"};
    // A table from ReplaceTargets until the task takes it, and the trigger that wakes the task.
    std::mutex mNewTargetsMutex;
    std::unique_ptr<TunnelTargets> mNewTargets;
    ryTrigger mTargetsReplaced;
};
