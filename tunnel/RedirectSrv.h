#pragma once
#include "UDTTunnelClnt.h"
#include "UDTTunnelList.h"
#include "rySockSrv.h"
#include "ryTask.h"
#include "ryTrigger.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// A local port for one service inside an installation: a TCP listener on 127.0.0.1 in a task of
// its own that, for every connection a local program makes, first sets up a tunnel
// (UDTTunnelClnt) to the fixed target and then accepts the connection into it. While the
// tunnel cannot be set up the connection waits in the listen queue, and the next try follows
// after a pause. A tunnel that ends is removed and deleted at once. At most kMaxTunnels run at
// once: further connections wait in the listen queue until one ends. When the process runs
// out of descriptors or threads, the redirector pauses and tries again; it never stops serving.
//
// Threads: construct, SetServerVerification and Start in the owner's thread; StopLoop, then
// WaitForEnd, then delete. GetTunnelCount and GetCounters from any thread; the rest on the
// redirector's task.
class RedirectSrv : public rySockSrv, public ryTask {
public:
    // The pause before a connection waiting in the queue is tried again after a failure.
    static constexpr int32_t kRetryDelayMs = 1000;
    // Tunnels at once; more connections wait in the listen queue.
    static constexpr int32_t kMaxTunnels = 512;

    // Listens at once (port 0: any free port, GetPort tells which). sslData empty: the tunnels
    // go over reliable UDP, else over TLS (see UDTTunnelClnt::ConnectTunnel).
    RedirectSrv(int port, const char* serverHost, int serverPort, const char* targetHost,
                int targetPort, const TunnelKey& key, const ryString& sslData);
    ~RedirectSrv() override;

    // How TLS tunnels check the remote server (see UDTTunnelClnt). Before Start.
    void SetServerVerification(const ryString& fingerprint, const ryString& caFile);
    // The tunnels' linger time (UDTTunnelClnt::SetLinger). Before Start.
    void SetLinger(int32_t ms) { mLingerMs = ms; }
    int32_t GetTunnelCount() const { return mTunnels.GetCount(); }

    // What the redirector's tunnels have done since it started.
    struct Counters {
        int32_t open = 0;   // tunnels relaying now
        int64_t ended = 0;  // tunnels that ended after they were set up
        int64_t failed = 0; // tunnels that could not be set up, or were refused
        ryString lastFailure;
        // Bytes moved by all tunnels, ended ones included: towards the installation, and
        // towards the local program.
        int64_t bytesUp = 0;
        int64_t bytesDown = 0;
        // The round trip and retransmissions of the busiest open reliable-UDP tunnel; false
        // for TLS and when none is open.
        bool hasLink = false;
        TunnelMeter::Link link;
    };
    // The text of a failure for a tunnel whose far side ended before it sent anything: on
    // reliable UDP the tunnel server's refusal looks like that.
    static constexpr const char* kRefusedText = "Verbindung vom Ziel abgewiesen";
    Counters GetCounters() const;
    // Called on the redirector's task when its last open tunnel ended, and at the first
    // failure while none is open, so that an owner learns of an end without asking on a
    // timer. It must only wake the owner. Before Start.
    void SetOnIdle(std::function<void()> notify) { mOnIdle = std::move(notify); }

    void OnAcceptSocket(rySockSrv& server) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnThreadTerminate(ryThread& thread) override;
    void OnExit() override;

protected:
    // What the redirector hands every tunnel it makes.
    struct Names {
        const char* connected; // "... New socket connect from %s (%d)"
        const char* adding;    // "... %ld Adding %ld"
        const char* where;     // the context of a failure
    };
    using TunnelMaker = std::function<std::unique_ptr<UDTTunnelClnt>()>;
    // Makes a tunnel, sets it up, then accepts the waiting connection into it and starts it.
    void AcceptInto(const TunnelMaker& make, const Names& names);
    const TunnelKey& GetKey() const { return mKey; }
    const ryString& GetServerHost() const { return mServerHost; }
    int GetServerPort() const { return mServerPort; }
    const ryString& GetSSLData() const { return mSSLData; }
    const ryString& GetFingerprint() const { return mFingerprint; }
    const ryString& GetCAFile() const { return mCAFile; }

private:
    void StopTunnels();
    // Stops polling the listener for a while after a failed try; with 0, until a tunnel ends.
    void PauseAccepting(int32_t ms);
    void ResumeAccepting();
    rySockSrv& Listener() { return *this; }
    // The counters' bookkeeping, on the redirector's task.
    void CountOpened(const UDTTunnelClnt& tunnel);
    void CountEnded(const UDTTunnelClnt& tunnel);
    void CountFailed(const ryString& text);

    ryString mServerHost;
    int mServerPort;
    ryString mTargetHost;
    int mTargetPort;
    ryString mSSLData;
    TunnelKey mKey;
    ryString mFingerprint;
    ryString mCAFile;
    int32_t mLingerMs = -1;
    ryTrigger mRetry;
    bool mFull = false;
    UDTTunnelList mTunnels;
    // Taken when a tunnel starts or ends and by readers, never while bytes move.
    mutable std::mutex mCountersMutex;
    std::vector<std::shared_ptr<const TunnelMeter>> mOpenMeters;
    Counters mClosed; // the ended and failed tunnels' share
    std::function<void()> mOnIdle;
    // A failure has been told since the last tunnel opened.
    bool mFailureTold = false;
};
