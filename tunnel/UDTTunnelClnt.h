#pragma once
#include "TunnelKey.h"
#include "TunnelMeter.h"
#include "TunnelRelayDriver.h"
#include "ryDescriptorClient.h"
#include "ryMessage.h"
#include "rySockClnt.h"
#include "ryTask.h"

#include <atomic>
#include <memory>

class rySockRUDP;
class rySockRUDPSession;

// One tunnel: a task that carries one TCP connection of a local program (or, on a tunnel
// server, the connection to the target; or standard input and output) over a reliable-UDP
// session to a tunnel server, or over a TLS connection to the remote server, which forwards
// it. The first thing a new tunnel sends names its target: the line "host:port\n" on a
// session, the message "ssltunnel" over TLS.
//
// The task sets the tunnel up and owns it; the relay (TunnelRelay, which holds the rules:
// push-back both ways, flush before close, the linger after the local end) runs in a
// TunnelRelayDriver. A session's relay runs on its socket's thread, which then moves the bytes
// between the session and the TCP connection itself; where that thread takes no more work
// (and for the TLS stream, standard input and output, and tunnels that rewrite what they
// relay) the task runs the relay on its own loop. The task logs what the relay reports and
// ends when it is done.
//
// The end of a session (its FIN) and of a TLS tunnel closes both ways, so the local side's end
// of writing is not passed on at once: the tunnel keeps relaying what the far side sends until
// the far side ends or has been silent for the linger time, and only then closes. A service
// that answers after the end of its input is answered within that time; one that waits for the
// end of its input before it answers never sees it while the tunnel is open.
//
// Threads: ConnectTunnel (or AttachSession/AttachStream/AttachStdio) runs in the creator's
// thread before Start; everything else runs on the tunnel's own task. The owner deletes it
// after its end.
class UDTTunnelClnt : public ryTask, private TunnelRelayDriver::Listener {
public:
    // Bytes moved per read: large pieces cost fewer system calls and wake-ups per byte.
    static constexpr int32_t kRelayBufferSize = TunnelRelay::kBufferSize;
    // The longest wait for the remote server's answer to "ssltunnel", unless set.
    static constexpr int32_t kAnswerWaitMs = 15000;
    // An answer longer than this is no answer.
    static constexpr int32_t kMaxAnswerLength = 16 * 1024;
    // The longest a TCP connect (to the remote server, or to a target) may take.
    static constexpr int32_t kConnectTimeoutMs = 10000;
    // How long the far side may stay silent after the local side ended before the tunnel
    // closes, unless set.
    static constexpr int32_t kLingerMs = 3000;

    // How the relay ended, once the task has.
    enum class Outcome {
        kEnded,      // a side ended, or a connection failed
        kStopped,    // the cancel descriptor became readable while relaying
        kLocalClosed // the local side took nothing more (standard output closed)
    };

    // parent: the loop told when the tunnel's thread ends (null: none).
    explicit UDTTunnelClnt(ryEventLoop* parent);
    ~UDTTunnelClnt() override;

    // How the TLS tunnel checks the remote server: a pinned certificate fingerprint, else a
    // CA file, else the system's trust store. Before ConnectTunnel.
    void SetServerVerification(const ryString& fingerprint, const ryString& caFile);
    void SetAnswerWait(int32_t ms) { mAnswerWaitMs = ms; }
    // The linger time (negative: kLingerMs; 0: close as soon as the local side ends).
    void SetLinger(int32_t ms) { mLingerMs = ms < 0 ? kLingerMs : ms; }
    // A descriptor whose readability ends the waits of ConnectTunnel and, once the task runs,
    // the tunnel (-1: none).
    void SetCancelDescriptor(int descriptor) { mCancelDescriptor = descriptor; }
    // Opens the tunnel to the tunnel server (sslData empty: a reliable-UDP session ciphered
    // with the key's cipher bytes) or through the remote server over TLS (sslData names the
    // installation or login; the key's text is checked there). Raises on failure.
    void ConnectTunnel(const char* serverHost, int serverPort, const char* targetHost,
                       int targetPort, const TunnelKey& key, const ryString& sslData);
    // The tunnel server's side: a session a peer opened (its target line read already), and
    // the target that the task connects to when it starts. The tunnel takes the session. An
    // empty target host refuses the session: the task only closes it.
    void AttachSession(rySockRUDP* socket, rySockRUDPSession* session, const char* targetHost,
                       int targetPort);
    // The remote server's side: an accepted TLS connection that asked for a tunnel, and the
    // target that the task connects to when it starts. The connection then gets answer and
    // the relay begins; when the target cannot be reached, it gets failure and is closed.
    void AttachStream(std::unique_ptr<rySockClnt> stream, const char* targetHost, int targetPort,
                      const ryMessage& answer, const ryMessage& failure);
    // Relays two descriptors of this program (standard input and output; not owned) instead
    // of a local connection. Before Start.
    void AttachStdio(int input, int output);
    // Closes the session or TLS connection and the local socket; never raises.
    void CloseTunnel();

    // The local connection: accepted into it by a redirector before Start.
    rySockClnt& GetLocalSocket() { return mLocal; }
    const ryString& GetServerHost() const { return mServerHost; }
    int GetServerPort() const { return mServerPort; }
    const ryString& GetSSLData() const { return mSSLData; }
    bool IsSSLMode() const { return mSSLMode; }
    const ryString& GetFingerprint() const { return mFingerprint; }
    const ryString& GetCAFile() const { return mCAFile; }
    // Bytes the local side sent that never reached the far side (it ended first). Any thread;
    // final once the tunnel's thread has ended.
    int64_t GetDroppedBytes() const { return mDroppedUp; }
    // Final once the tunnel's thread has ended.
    Outcome GetOutcome() const { return mOutcome; }
    // How the relay ended (kRunning: it never ran, or a side raised). Final as GetOutcome.
    TunnelRelay::End GetRelayEnd() const { return mRelayEnd; }
    // The bytes moved and the session's figures, for readers on any thread.
    std::shared_ptr<const TunnelMeter> GetMeter() const { return mMeter; }

    bool OnInit() override;
    void OnExit() override;
    void OnReadSocket(rySockClnt& socket) override;
    void OnWriteSocket(rySockClnt& socket) override;
    void OnSocketError(rySockClnt& socket, ryException& e) override;
    void OnEvent(ryEventClient& client) override;
    void OnTrigger(ryTrigger& trigger) override;

protected:
    // The one place where relayed bytes are written to a TCP socket (the local one, or the
    // TLS connection): without waiting; what the socket does not take now waits in its write
    // buffer, and the relay gives it nothing more until that buffer is empty.
    virtual void WriteSocket(rySockClnt& socket, const char* bytes, int32_t length);
    // Whether the relay of a session may run on its socket's thread: not for a tunnel whose
    // WriteSocket does more than write.
    virtual bool RelaysOnSocketThread() const { return true; }

private:
    void OpenSession(const char* targetHost, int targetPort, const TunnelKey& key);
    void OpenStream(const char* targetHost, int targetPort, const TunnelKey& key);
    // Reads the answer to "ssltunnel"; what came after it belongs to the local program.
    void ReadAnswer();
    void ConnectTarget();
    // Writes the remote server's answer to the TLS connection that asked for the tunnel.
    void AnswerStream(const ryString& answer);
    // Builds the relay's driver and hands it to the session's socket or registers its waits.
    void StartRelay();
    void OnRelayEvents(uint32_t events) override;
    void OnRelayEnd(TunnelRelay::End end) override;
    void OnRelayError(ryException& error) override;
    void OnLocalError(int error) override;
    // Takes the relay back from whoever serves it and counts what it dropped.
    void StopRelay();
    void EndTunnel();
    // Reads what the local program sent and nobody will take, before its socket is closed.
    void DrainLocal();
    int32_t SessionId() const;

    ryString mServerHost;
    int mServerPort = 0;
    ryString mTargetHost;
    int mTargetPort = 0;
    // The server sides connect the local socket to the target when the task starts.
    bool mConnectTarget = false;
    rySockRUDPSession* mSession = nullptr;
    rySockRUDP* mRudp = nullptr;
    ryDescriptorClient mSessionEvents;
    std::unique_ptr<rySockClnt> mSSLSocket;
    rySockClnt mLocal;
    ryString mSSLData;
    bool mSSLMode = false;
    // The remote server's answers to "ssltunnel", once the target is connected or not.
    ryString mStreamAnswer;
    ryString mStreamFailure;
    ryString mFingerprint;
    ryString mCAFile;
    int mCancelDescriptor = -1;
    ryDescriptorClient mCancelEvents;
    int32_t mAnswerWaitMs = kAnswerWaitMs;
    // Bytes that came with the answer to "ssltunnel", for the local program.
    ryString mDownStart;
    // Standard input and output instead of the local socket (-1: none).
    int mStdin = -1;
    int mStdout = -1;
    std::unique_ptr<TunnelRelayDriver> mDriver;
    // The session's socket runs the driver; otherwise the task's loop waits for it.
    bool mDriverAdopted = false;
    std::vector<ryEventClient*> mDriverClients;
    int32_t mLingerMs = kLingerMs;
    std::atomic<bool> mEnding{false};
    std::atomic<int64_t> mDroppedUp{0};
    std::atomic<Outcome> mOutcome{Outcome::kEnded};
    std::atomic<TunnelRelay::End> mRelayEnd{TunnelRelay::End::kRunning};
    const std::shared_ptr<TunnelMeter> mMeter = std::make_shared<TunnelMeter>();
};
