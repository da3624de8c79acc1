#pragma once
#include "TunnelTargets.h"
#include "UDTTunnelClnt.h"
#include "ryDescriptorClient.h"
#include "rySockRUDP.h"
#include "ryTask.h"
#include "ryTrigger.h"

#include <atomic>
#include <list>
#include <memory>

// The accepting side of reliable-UDP tunnels: it takes the sessions that peers open on its
// socket, reads each one's target line ("host:port\n"), and for a target its table allows
// starts a tunnel client that connects there and relays. Every other target is refused and
// logged, so the server is never an open proxy. Target lines are read as their bytes arrive,
// each session on its own, with a time and length limit: a slow or silent peer delays nobody.
//
// Threads: the setters before Start; SendData and GetTunnelCount from any thread; the rest on
// the server's task.
class UDTTunnelSrv : public ryTask {
public:
    // How long a new session may take to send its target line.
    static constexpr int32_t kTargetLineWaitMs = 10000;
    // Sessions waiting for their target line at once; more are refused at once.
    static constexpr int32_t kMaxWaiting = 256;

    UDTTunnelSrv();
    ~UDTTunnelSrv() override;

    // The UDP port of the socket (0, the default: any free one) and the address it binds.
    void SetPort(int port);
    void SetBindAddress(const char* address);
    // The cipher key: the first 16 bytes of keyText (raw bytes, at least 16).
    void SetKey(const ryString& keyText);
    void SetTargets(const TunnelTargets& targets) { mTargets = targets; }
    // How long a session may take for its target line (tests shorten it).
    void SetTargetLineWait(int32_t ms) { mTargetLineWaitMs = ms; }
    // Posts "senddata" (fields host, port, data) to the socket, which sends data as one plain
    // datagram.
    void SendData(const char* host, int port, const ryString& data);
    // Waits until the task has opened its socket: true when it listens.
    bool WaitUntilOpen(int32_t ms);
    // The UDP port it listens on, once open.
    int GetPort() const { return mSocket.GetPort(); }
    int32_t GetTunnelCount() const { return mTunnelCount; }

    bool OnInit() override;
    void OnExit() override;
    void OnEvent(ryEventClient& client) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnThreadTerminate(ryThread& thread) override;

private:
    // A session that has not sent its whole target line yet.
    struct Waiting {
        rySockRUDPSession* session;
        ryString line;
        int64_t dueMs;
        ryDescriptorClient events;
    };
    void AcceptSessions();
    // Reads what arrived of the line: true once the session is done with (started or refused).
    bool ReadTargetLine(Waiting& waiting);
    void StartTunnel(rySockRUDPSession* session, const ryString& line);
    // Closes the session in a thread of its own, so that waiting for the peer's answer holds
    // nobody up.
    void Refuse(rySockRUDPSession* session);
    void Forget(std::list<std::unique_ptr<Waiting>>::iterator it);
    void ArmDeadline();
    void Adopt(std::unique_ptr<UDTTunnelClnt> tunnel);

    rySockRUDP mSocket;
    TunnelTargets mTargets;
    ryDescriptorClient mAccepts;
    ryTrigger mDeadline;
    int32_t mTargetLineWaitMs = kTargetLineWaitMs;
    rySemaphore mOpened;
    bool mOpenFailed = false;
    std::list<std::unique_ptr<Waiting>> mWaiting;
    std::list<std::unique_ptr<UDTTunnelClnt>> mTunnels;
    std::atomic<int32_t> mTunnelCount{0};
};
