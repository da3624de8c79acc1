#pragma once

#include "ryFrameSplitter.h"
#include "rySockBase.h"

#include <memory>

class ryDeadline;
class ryMessage;
class rySemaphore;
class rySockSrv;

// A TCP connection, outgoing (Open) or accepted (rySockSrv::Accept). Messages travel as their
// text form followed by a terminator; frames read but not handed out yet wait in a list, and a
// wake-up semaphore makes the loop call OnReadSocket once per frame. Output that a
// non-blocking write could not send waits in the write buffer until the loop finds the socket
// writable. With TLS (UseSSL, or an accepted connection of a TLS listener) the same calls
// read and write through the connection's ryTlsChannel.
// Threads: as every socket, the thread of its loop or the one task that uses it.
class rySockClnt : public rySockBase {
public:
    // The most one read takes from the connection; the bytes go straight into the receive
    // buffer.
    static constexpr int32_t kReadSize = 16 * 1024;
    // A frame limit for the connections of a session to its peers: far above any reply and
    // download block they exchange, far below what would hurt the client's memory.
    static constexpr int32_t kMaxSessionFrameLength = 8 * 1024 * 1024;
    // The longest a blocking write waits for the peer to take more bytes, unless set.
    static constexpr int32_t kSendTimeoutMs = 30000;
    // The client handshake: attempts, and the longest wait for the whole of it.
    static constexpr int kHandshakeAttempts = 20;
    static constexpr int32_t kHandshakeWaitMs = 10000;

    explicit rySockClnt(ryEventLoop* loop = nullptr);
    rySockClnt(const char* host, int port);
    rySockClnt(ryEventLoop* loop, const char* host, int port);
    ~rySockClnt() override;

    void SetHost(const char* host, int port);
    const ryString& GetHost() const { return mHost; }
    // The address Open connected to, "%d.%d.%d.%d".
    const ryString& GetAddress() const { return mAddress; }
    // The peer of an accepted connection, "%d.%d.%d.%d".
    const ryString& GetPeerAddress() const { return mPeerAddress; }
    // The listening socket that accepted this connection; null for outgoing ones.
    rySockSrv* GetServer() const { return mServer; }

    // Connects to host and port: a dotted IPv4 address or a host name. timeoutMs <= 0 is a
    // blocking connect. The connected descriptor is non-blocking.
    // With TLS the handshake follows; a server that fails the check, does not speak TLS or
    // does not answer within the handshake wait closes the socket and raises.
    void Open(int32_t timeoutMs);
    void SetLinger(bool on, int seconds);

    // TLS for the Open calls that follow; replaces earlier settings. The server certificate
    // is checked, in this order: a fingerprint (SHA-256 of its DER form, hex, colons and case
    // free) must match the certificate exactly, and nothing else is checked; else the chain
    // must verify against caFile (PEM), or else the system's trust store, and the certificate
    // must name the host given to SetHost (host name or IPv4 address). Both may be null or
    // empty. A fingerprint that is not 64 hex digits raises.
    void UseSSL(const char* fingerprint, const char* caFile);
    void SetHandshakeWait(int32_t ms) { mHandshakeWaitMs = ms; }

    // With checkBuffer, true at once while received bytes are buffered; true at once, too,
    // while OpenSSL holds decrypted bytes. A closed socket is reported ready, so that the read
    // that follows raises.
    bool WaitForData(int32_t timeoutMs, bool checkBuffer);
    bool WaitForSend(int32_t timeoutMs);

    // Blocking write of all bytes; a closed socket writes nothing. A peer that takes no bytes
    // for the send timeout ends the connection: the socket is closed and ETIMEDOUT raised.
    void Write(const void* data, int32_t length);
    void Write(const char* text);
    // Sends what the socket takes now and keeps the rest in the write buffer; new data never
    // overtakes buffered data.
    void WriteNonBlocking(const void* data, int32_t length);
    // One step of draining the write buffer.
    void WriteNonBlockingNext();
    // Non-blocking with an event loop to drain the rest, blocking without one.
    void WriteData(const void* data, int32_t length);
    void WriteMessage(const ryMessage& message, const char* terminator);
    void WriteText(const char* text, const char* terminator);

    // One read of at most size bytes (size - 1 and a NUL after them with terminate): the
    // count, 0 when nothing is there, -1 when the peer closed or the read failed (the socket
    // is then closed). An accepted TLS connection runs its handshake here first, one step per
    // call. A TLS protocol failure closes the socket and raises.
    int32_t Read(char* buffer, int32_t size, bool terminate);
    // Hands out one frame without its terminator. timeoutMs > 0 waits for it at most that long
    // from the call's start, however the bytes trickle in; 0 or less does not wait. False
    // when no complete frame came (its start stays buffered). A closed peer raises "Socket
    // closed"; a frame longer than the limit closes the socket and raises.
    bool ReadBlock(ryString& out, const char* terminator, int32_t timeoutMs);
    // ReadBlock without its cut at a NUL byte: the frame's bytes as they came, for a receiver
    // that refuses a frame with a NUL rather than act on the text before it.
    bool ReadFrame(ryString& out, const char* terminator, int32_t timeoutMs);
    // One frame parsed into message, under the same one deadline as ReadBlock.
    bool ReadMessage(ryMessage& message, const char* terminator, int32_t timeoutMs);
    // Exactly length bytes, under the same one deadline; false when fewer came (they stay
    // buffered).
    bool ReadExactEx(void* destination, int32_t length, int32_t timeoutMs);

    // ryFrameSplitter::kMaxFrameLength unless lowered (kMaxSessionFrameLength for sessions).
    void SetMaxFrameLength(int32_t n) { mFrames.SetMaxFrameLength(n); }
    int32_t GetMaxFrameLength() const { return mFrames.GetMaxFrameLength(); }
    // The longest a write, plain or TLS, waits for the peer to take bytes (0 or less: for
    // ever), for this connection and the next ones. It is the descriptor's SO_SNDTIMEO, so a
    // value set there directly counts as well.
    void SetSendTimeout(int32_t ms);
    int32_t GetSendTimeout() const;
    const ryString& GetReceiveBuffer() const { return mFrames.GetBuffer(); }
    int32_t GetPendingCount() const { return mFrames.GetPendingCount(); }
    int32_t GetWriteBufferLength() const { return mWriteBuffer.GetLength(); }

    void DispatchReadable(ryEventLoop& loop) override;
    // While paused, the loop does not call OnReadSocket for arriving bytes (only for a hang-up
    // or an error), so that a reader whose consumer is full pushes back on the peer.
    void PauseReading(bool paused) { mReadPaused = paused; }
    bool IsReadingPaused() const { return mReadPaused; }
    bool WantsReadable() const override { return !mReadPaused; }
    // Read's end of stream and a failed plain read or send close the socket unless kept open:
    // then Read returns -1 at the end and the socket can still send (a half-closed
    // connection), and only the owner's Close ends the descriptor, never a step that another
    // thread's loop (which may be polling it) takes.
    void KeepOpenAtEnd(bool on) { mKeepOpenAtEnd = on; }
    // Sends the end of stream (FIN) and keeps receiving; nothing over TLS.
    void ShutdownWrite();
    // The pending error of the connection (SO_ERROR), 0 when none.
    int GetPendingError() const;
    // While output is buffered the loop also polls for writability.
    bool WantsWritable() const override { return !mWriteBuffer.IsEmpty(); }
    // One write step, then OnWriteSocket; a failed step closes the socket and goes to
    // OnSocketError.
    void DispatchWritable(ryEventLoop& loop) override;

protected:
    void CloseEvent() override;

private:
    friend class rySockSrv;

    // Takes over a descriptor that rySockSrv::Accept returned.
    void Adopt(int descriptor, const ryString& peerAddress, rySockSrv* server);
    void ResetBuffers();
    void Register();
    in_addr ResolveForOpen();
    void Connect(const sockaddr_in& address, int32_t timeoutMs);
    void WaitForConnect(int32_t timeoutMs);
    // The client handshake, its waits bounded by the handshake wait.
    void Handshake();
    void CheckPinnedFingerprint();
    // Ends the connection and raises; detailOf (a ryTlsChannel::Result error, 0: none) adds
    // OpenSSL's reason as the exception's detail.
    [[noreturn]] void FailSSL(int32_t code, const char* text, const char* where, int detailOf = 0);
    // Read over TLS (accepted connections: a handshake step first); Read adds the wake-up for
    // what stays inside OpenSSL, the frame readers take all of it at once.
    int32_t ReadSSL(char* buffer, int32_t room);
    // After a TLS read or server handshake step that did not finish: 0 to try again later, -1
    // when the peer closed (the socket is closed); raises on any other failure.
    int32_t ReadOutcome(const ryTlsChannel::Result& step, const char* operation);
    void WriteSSL(const char* data, int32_t length);
    int32_t SendSSLNow(const char* data, int32_t length);
    void ApplySendTimeout();
    // Waits up to the send timeout until the socket takes bytes again (readable: until it can
    // be read, which TLS may need first); none: closes the connection and raises ETIMEDOUT.
    void AwaitSendProgress(bool readable, const char* where);
    // Decrypted bytes left inside OpenSSL do not make the descriptor readable: the wake-up
    // semaphore brings the loop back for them.
    void FollowDecryptedInput();
    // Reads until a frame is complete: false when the wait or the read brought nothing.
    bool ReceiveFrames(const char* terminator, const ryDeadline& deadline);
    // One wait (if the deadline waits) and one read appended to the receive buffer; the
    // count, 0 when the deadline passed.
    int32_t ReadMore(const ryDeadline& deadline, const char* where);
    // One read straight into the receive buffer (over TLS also what OpenSSL holds already):
    // the count, 0 when nothing was there, -1 when the peer closed.
    int32_t ReceiveChunk();
    // Bytes the socket took now, 0 when its send queue is full.
    int32_t SendNow(const char* data, int32_t length);
    // Leaves the frames still pending to the next callback of the loop.
    void SignalWakeUp();
    void PointHandleAtSocket();

    ryString mHost;
    ryString mAddress;
    ryString mPeerAddress;
    rySockSrv* mServer = nullptr;
    // The pending frames and the receive buffer.
    ryFrameSplitter mFrames;
    std::unique_ptr<rySemaphore> mWakeUp;
    ryString mWriteScratch;
    ryString mWriteBuffer;
    int32_t mHandshakeWaitMs = kHandshakeWaitMs;
    bool mReadPaused = false;
    bool mKeepOpenAtEnd = false;
    int32_t mSendTimeoutMs = kSendTimeoutMs;
};
