/*
 * Implements a TCP client connection, either one it opens itself (Open: resolve, connect with an
 * optional timeout, send timeout, optional TLS handshake, event-loop registration) or one accepted
 * by a server and handed over through Adopt. Blocking writes wait on poll, bounded by the send
 * timeout. Non-blocking writes keep what the kernel refuses in mWriteBuffer and flush it when the
 * loop reports the socket writable. Reads fill mFrames, which splits the bytes into frames at a
 * terminator. After each take, the event handle points either at a wake-up semaphore (data already
 * buffered) or back at the socket, so the loop is called again for input it cannot see on the
 * descriptor. Almost every failure closes the socket before throwing.
 */
#include "rySockClnt.h"

#include "ryDeadline.h"
#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"
#include "rySemaphore.h"
#include "ryTlsFingerprint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

rySockClnt::rySockClnt(ryEventLoop* loop) : rySockClnt(loop, "", 0) {}

rySockClnt::rySockClnt(const char* host, int port) : rySockClnt(nullptr, host, port) {}

// mPort belongs to the base class, so it is set in the body and not in the initialiser list.
rySockClnt::rySockClnt(ryEventLoop* loop, const char* host, int port)
    : rySockBase(loop), mHost(host) {
    mPort = port;
}

rySockClnt::~rySockClnt() {
    Close();
}

void rySockClnt::SetHost(const char* host, int port) {
    mHost = host;
    mPort = port;
}

void rySockClnt::CloseEvent() {
    // A closed socket drops its wake-up semaphore; SignalWakeUp creates a new one when it is
    // needed.
    mWakeUp.reset();
}

void rySockClnt::ResetBuffers() {
    mFrames.Clear();
    mWriteBuffer.Clear();
    mReadPaused = false;
}

void rySockClnt::Register() {
    // Failure to set TCP_NODELAY is ignored because raise is false. The handle is pointed at the
    // socket before the loop learns of the client.
    SetTcpNoDelay(true, false);
    SetEventHandle(mSocket, ryEventHandle::kTcpClient);
    if (mEventLoop)
        mEventLoop->AddClient(this, false);
}

// Any previous connection is closed before the accepted descriptor is taken over. A non-null
// mServer marks the connection as accepted, and ReceiveFrames uses that to log mPeerAddress
// instead of mAddress.
void rySockClnt::Adopt(int descriptor, const ryString& peerAddress, rySockSrv* server) {
    Close();
    ResetBuffers();
    mSocket = descriptor;
    mPeerAddress = peerAddress;
    mServer = server;
    ApplySendTimeout();
    Register();
}

void rySockClnt::Open(int32_t timeoutMs) {
    ResetBuffers();
    Close();
    mPeerAddress.Clear();
    mServer = nullptr;
    // From this point every failing step, whether in ResolveForOpen, Connect or Handshake, closes
    // the new descriptor before it throws.
    mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mSocket == -1)
        ThrowErrno("rySockClnt::Open() socket()");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(mPort));
    address.sin_addr = ResolveForOpen();
    mAddress = FormatAddress(address.sin_addr);
    Connect(address, timeoutMs);
    // Not before the connect, which the option would bound as well.
    ApplySendTimeout();
    // TLS runs only when a context was created beforehand, for example by UseSSL.
    if (mTlsContext.IsCreated()) {
        SetTcpNoDelay(true, false);
        Handshake();
    }
    Register();
}

void rySockClnt::UseSSL(const char* fingerprint, const char* caFile) {
    ryString pin;
    // The fingerprint is checked before the context is touched, so an invalid one leaves the
    // current TLS settings as they were. A fingerprint is accepted only if its normalised form has
    // exactly 64 characters.
    if (fingerprint && *fingerprint &&
        (!NormaliseFingerprint(fingerprint, pin) || pin.GetLength() != 64)) {
        ryString text;
        text.Format("Invalid certificate fingerprint %s", fingerprint);
        ThrowException(-1, text.GetText(), "rySockClnt::UseSSL()");
    }
    mTlsContext.Free();
    CreateSSLContext(nullptr, nullptr, true);
    // A pinned fingerprint takes the place of CA verification. Otherwise caFile is trusted, or the
    // system's default locations are trusted when caFile is null or empty.
    if (!pin.IsEmpty()) {
        mTlsContext.PinFingerprint(fingerprint);
        return;
    }
    if (mTlsContext.TrustAuthorities(caFile))
        return;
    // If the authorities cannot be loaded, the context is dropped, so the socket is left without
    // TLS settings.
    mTlsContext.Free();
    const bool withFile = caFile && *caFile;
    ryString text;
    text.Format("Cannot load the CA file %s", withFile ? caFile : "of the system");
    ThrowException(-1, text.GetText(),
                   withFile ? "rySockClnt::UseSSL() SSL_CTX_load_verify_locations()"
                            : "rySockClnt::UseSSL() SSL_CTX_set_default_verify_paths()");
}

void rySockClnt::Handshake() {
    try {
        AttachSSL(mTlsContext);
        mTlsChannel.ExpectServer(mHost.GetText());
    } catch (ryException&) {
        Close();
        throw;
    }
    // The loop calls Connect up to kHandshakeAttempts times. After each call that asks to wait, it
    // polls in the direction asked, and that poll is bounded by whatever remains of the single
    // deadline.
    ryTlsChannel::Result step{};
    // One deadline for the whole handshake: a server that answers a byte at a time must not
    // stretch it attempt by attempt.
    ryDeadline deadline(mHandshakeWaitMs);
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        step = mTlsChannel.Connect();
        if (step.status == ryTlsChannel::Status::kDone) {
            CheckPinnedFingerprint();
            return;
        }
        // Any status that is neither done nor a wait ends the handshake with the channel's
        // description of the error.
        if (!step.Waits())
            FailSSL(-1, mTlsChannel.DescribeFailure(step.error).GetText(),
                    "rySockClnt::Open() SSL_connect()");
        int32_t left = deadline.LeftMs();
        // When no time remains, left is 0 and the socket is not polled, so the handshake fails at
        // once.
        bool ready =
            left > 0 && (step.status == ryTlsChannel::Status::kWantRead ? WaitForData(left, false)
                                                                        : WaitForSend(left));
        if (!ready) {
            ryString text;
            text.Format("No answer to the TLS handshake within %d ms", mHandshakeWaitMs);
            FailSSL(step.error, text.GetText(), "rySockClnt::Open() SSL_connect() no answer");
        }
    }
    // This point is reached only when every attempt asked to wait and every wait succeeded.
    ryString text;
    text.Format("TLS handshake not finished after %d attempts", kHandshakeAttempts);
    FailSSL(step.error, text.GetText(), "rySockClnt::Open() SSL_connect() 10x");
}

void rySockClnt::CheckPinnedFingerprint() {
    ryString failure;
    if (!mTlsChannel.CheckPinnedFingerprint(failure))
        FailSSL(-1, failure.GetText(), "rySockClnt::Open() SSL_connect()");
}

void rySockClnt::FailSSL(int32_t code, const char* text, const char* where, int detailOf) {
    // The failure detail is read from the channel before Release, because DescribeFailure reads
    // the channel. ThrowException takes ownership of the detail. FailSSL never returns, so callers
    // such as SendSSLNow can end with it.
    ryString copy(text);
    std::unique_ptr<ryExceptionInfo> detail;
    if (detailOf != 0)
        detail = std::make_unique<ryExceptionInfo>(mTlsChannel.DescribeFailure(detailOf).GetText(),
                                                   detailOf);
    mTlsChannel.Release(false);
    Close();
    ThrowException(code, copy.GetText(), where, detail.release());
}

in_addr rySockClnt::ResolveForOpen() {
    in_addr address{};
    int a, b, c, d;
    if (sscanf(mHost.GetText(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        address.s_addr = inet_addr(mHost.GetText());
        if (address.s_addr == INADDR_NONE) {
            Close();
            ryString text;
            text.Format("Invalid IP-Address %s", mHost.GetText());
            ThrowException(-1, text.GetText(), "rySockClnt::Open() inet_addr()");
        }
        return address;
    }
    int code = ResolveHost(mHost.GetText(), address);
    if (code != 0) {
        Close();
        ryString where;
        where.Format("rySockClnt::Open() gethostbyname(%s)", mHost.GetText());
        ThrowResolverError(code, where.GetText());
    }
    return address;
}

void rySockClnt::Connect(const sockaddr_in& address, int32_t timeoutMs) {
    // With a positive timeout the socket is made non-blocking first, so connect returns
    // EINPROGRESS and WaitForConnect bounds the wait. Otherwise connect blocks. Both paths leave a
    // connected socket non-blocking.
    if (timeoutMs > 0)
        SetNonBlocking();
    if (connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        SetNonBlocking();
        return;
    }
    int error = errno;
    if (timeoutMs > 0 && error == EINPROGRESS) {
        WaitForConnect(timeoutMs);
        return;
    }
    Close();
    ryString where;
    where.Format("rySockClnt::Open() connect(%s:%d)", mHost.GetText(), mPort);
    ThrowError(error, where.GetText());
}

void rySockClnt::WaitForConnect(int32_t timeoutMs) {
    // Poll failure and timeout are reported separately. After that, the connect result is read
    // from SO_ERROR.
    int events = Poll(POLLOUT, timeoutMs);
    if (events == -1) {
        int error = errno;
        Close();
        ThrowError(error, "rySockClnt::WaitForData poll()");
    }
    if (events == 0) {
        Close();
        ThrowError(-1, "rySockClnt::Open() Timeout");
    }
    // poll itself succeeded: the outcome of the connect is the socket's pending error.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // revents other than exactly POLLOUT, for example POLLOUT|POLLHUP, count as ENOTCONN even when
    // no error is pending.
    if (error == 0 && events != POLLOUT)
        error = ENOTCONN;
    if (error != 0) {
        Close();
        ThrowError(error, "rySockClnt::Open poll()");
    }
}

void rySockClnt::SetLinger(bool on, int seconds) {
    // Unlike SetOption, this method always throws on failure.
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(mSocket, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        ThrowErrno("rySockClnt::SetLinger setsockopt()");
}

bool rySockClnt::WaitForData(int32_t timeoutMs, bool checkBuffer) {
    // It returns true without polling when bytes are already buffered (if checkBuffer is set),
    // when the socket is closed so that the read that follows reports the end, or when TLS holds
    // decrypted bytes that poll cannot see.
    if (checkBuffer && !mFrames.GetBuffer().IsEmpty())
        return true;
    if (!IsOpen() || mTlsChannel.HasPending())
        return true;
    int events = Poll(POLLIN, timeoutMs);
    if (events == -1) {
        int error = errno;
        Close();
        ThrowError(error, "rySockClnt::WaitForData poll()");
    }
    return events > 0;
}

bool rySockClnt::WaitForSend(int32_t timeoutMs) {
    // A closed socket counts as ready, so the write that follows finds out that it is closed.
    if (!IsOpen())
        return true;
    int events = Poll(POLLOUT, timeoutMs);
    if (events == -1) {
        int error = errno;
        Close();
        ThrowError(error, "rySockClnt::WaitForSend poll()");
    }
    return events > 0;
}

void rySockClnt::SetSendTimeout(int32_t ms) {
    // A negative value is clamped to 0. The timeout is applied now if the socket is open;
    // otherwise Open or Adopt applies it.
    mSendTimeoutMs = ms > 0 ? ms : 0;
    ApplySendTimeout();
}

void rySockClnt::ApplySendTimeout() {
    if (!IsOpen())
        return;
    // For example, 2500 ms becomes {2, 500000}. A value of 0 means sends never time out.
    timeval limit{mSendTimeoutMs / 1000, (mSendTimeoutMs % 1000) * 1000};
    if (setsockopt(mSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        Log(0x8000, "rySockClnt::SetSendTimeout(%d) setsockopt() errno %d", mSendTimeoutMs, errno);
}

int32_t rySockClnt::GetSendTimeout() const {
    timeval limit{};
    socklen_t length = sizeof limit;
    if (!IsOpen() || getsockopt(mSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, &length) != 0)
        return mSendTimeoutMs;
    // The value is read back from the kernel, and microseconds are rounded up. For example, {2,
    // 500001} gives 2501. The result is clamped to INT32_MAX.
    int64_t ms = int64_t(limit.tv_sec) * 1000 + (limit.tv_usec + 999) / 1000;
    return ms < INT32_MAX ? int32_t(ms) : INT32_MAX;
}

void rySockClnt::AwaitSendProgress(bool readable, const char* where) {
    // A send timeout of 0 waits without limit. readable is set when TLS has to read before a write
    // can go on.
    int32_t timeout = GetSendTimeout();
    if (timeout <= 0)
        timeout = -1;
    if (readable ? WaitForData(timeout, false) : WaitForSend(timeout))
        return;
    ryString text;
    text.Format("The peer took no data for %d ms", timeout);
    // A record or message may be cut: the connection is of no further use.
    mTlsChannel.Release(false);
    Close();
    ThrowException(ETIMEDOUT, text.GetText(), where);
}

// A closed socket or a non-positive length is ignored without an error.
void rySockClnt::Write(const void* data, int32_t length) {
    if (!IsOpen() || length <= 0)
        return;
    const char* cursor = static_cast<const char*>(data);
    if (mTlsChannel.IsAttached()) {
        WriteSSL(cursor, length);
        return;
    }
    // The descriptor stays non-blocking: a full send queue is waited out with poll, bounded
    // by the send timeout as a blocking send would be.
    while (length > 0) {
        int32_t sent = SendNow(cursor, length);
        cursor += sent;
        length -= sent;
        // sent is 0 only when the kernel's send queue is full; SendNow throws on real errors.
        if (length > 0 && sent == 0) {
            Log(0x8000, "rySockClnt::Write() Wait to send again, bytes %d", length);
            AwaitSendProgress(false, "rySockClnt::Write() send()");
        }
    }
}

void rySockClnt::Write(const char* text) {
    Write(text, int32_t(strlen(text)));
}

void rySockClnt::WriteSSL(const char* data, int32_t length) {
    while (length > 0) {
        // Only a done step moves the data forward. A wait waits for progress and then offers the
        // same bytes again.
        ryTlsChannel::Result step = mTlsChannel.Write(data, length);
        if (step.status == ryTlsChannel::Status::kDone) {
            data += step.count;
            length -= step.count;
            continue;
        }
        if (!step.Waits())
            FailSSL(step.error, mTlsChannel.DescribeFailure(step.error).GetText(),
                    "rySockClnt::Write() SSL_Write()");
        // The same bound as a plain write: a peer that stops reading must not hold us.
        AwaitSendProgress(step.status == ryTlsChannel::Status::kWantRead,
                          "rySockClnt::Write() SSL_Write()");
    }
}

// A TLS wait is reported as 0, the same as EAGAIN for plain sends, for the non-blocking write
// path.
int32_t rySockClnt::SendSSLNow(const char* data, int32_t length) {
    ryTlsChannel::Result step = mTlsChannel.Write(data, length);
    if (step.status == ryTlsChannel::Status::kDone)
        return step.count;
    if (step.Waits())
        return 0;
    FailSSL(step.error, mTlsChannel.DescribeFailure(step.error).GetText(),
            "rySockClnt::Write() SSL_Write()");
}

int32_t rySockClnt::SendNow(const char* data, int32_t length) {
    if (mTlsChannel.IsAttached())
        return SendSSLNow(data, length);
    for (;;) {
        // MSG_DONTWAIT keeps every send non-blocking whatever the descriptor's flags are.
        // MSG_NOSIGNAL stops SIGPIPE for this call.
        ssize_t sent = send(mSocket, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return int32_t(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR) {
            int error = errno;
            // Unless mKeepOpenAtEnd is set, a send error closes the socket before it is thrown.
            if (!mKeepOpenAtEnd)
                Close();
            ThrowError(error, "rySockClnt::Write() send()");
        }
    }
}

void rySockClnt::WriteNonBlocking(const void* data, int32_t length) {
    Log(0x8000, "rySockClnt::WriteNonBlocking( %d )", length);
    if (!IsOpen() || length <= 0)
        return;
    const char* bytes = static_cast<const char*>(data);
    // Flushing is detected by pointer identity with the buffer's own text, which is how
    // WriteNonBlockingNext calls in. Once bytes are queued, new data goes behind them, so the
    // order of bytes is kept. For example: send takes 60 of 100 bytes, 40 are queued, a later 30
    // bytes are appended to make 70, and the next writable event sends from the front.
    const bool flushing = !mWriteBuffer.IsEmpty() && bytes == mWriteBuffer.GetText();
    if (!flushing && !mWriteBuffer.IsEmpty()) {
        ryFrameSplitter::AppendGrowing(mWriteBuffer, bytes, length);
        Log(0x8000, "rySockClnt::WriteNonBlocking( %d ) -> All to Buffer %d", length, length);
        return;
    }
    int32_t sent = SendNow(bytes, length);
    if (flushing) {
        // Only the bytes that were sent are removed from the front; the rest wait for the next
        // writable event.
        mWriteBuffer.RemoveLeft(sent);
    } else if (sent < length) {
        Log(0x8000, "rySockClnt::WriteNonBlocking( %d ) -> Buffer %d", length, length - sent);
        ryFrameSplitter::AppendGrowing(mWriteBuffer, bytes + sent, length - sent);
    }
}

void rySockClnt::WriteNonBlockingNext() {
    Log(0x8000, "rySockClnt::WriteNonBlockingNext() Buffer: %d", mWriteBuffer.GetLength());
    if (!mWriteBuffer.IsEmpty())
        WriteNonBlocking(mWriteBuffer.GetText(), mWriteBuffer.GetLength());
}

void rySockClnt::WriteData(const void* data, int32_t length) {
    // With an event loop writes never block; without one they wait as long as the send timeout
    // allows.
    if (mEventLoop)
        WriteNonBlocking(data, length);
    else
        Write(data, length);
}

void rySockClnt::WriteMessage(const ryMessage& message, const char* terminator) {
    // The message and its terminator are joined in a scratch member, so Write gets them as one
    // buffer.
    message.ToText(mWriteScratch);
    mWriteScratch.Append(terminator);
    Write(mWriteScratch.GetText(), mWriteScratch.GetLength());
}

void rySockClnt::WriteText(const char* text, const char* terminator) {
    mWriteScratch = text;
    mWriteScratch.Append(terminator);
    Write(mWriteScratch.GetText(), mWriteScratch.GetLength());
}

int32_t rySockClnt::Read(char* buffer, int32_t size, bool terminate) {
    // terminate keeps one byte for the NUL. For example, size 10 reads at most 9 bytes. A size of
    // 1 with terminate yields an empty string and 0.
    int32_t room = terminate ? size - 1 : size;
    if (room <= 0) {
        if (terminate && size > 0)
            buffer[0] = 0;
        return 0;
    }
    if (!IsOpen())
        return -1;
    if (mTlsChannel.IsAttached()) {
        int32_t got = ReadSSL(buffer, room);
        if (got > 0 && mEventLoop)
            FollowDecryptedInput();
        if (terminate && got >= 0)
            buffer[got] = 0;
        return got;
    }
    ssize_t got;
    do
        got = recv(mSocket, buffer, size_t(room), 0);
    while (got == -1 && errno == EINTR);
    // On a non-blocking socket, no data gives 0. End of stream and errors give -1, and they close
    // the socket unless mKeepOpenAtEnd is set.
    if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
        got = 0;
    else if (got <= 0) {
        if (!mKeepOpenAtEnd)
            Close();
        return -1;
    }
    if (terminate)
        buffer[got] = 0;
    return int32_t(got);
}

int32_t rySockClnt::ReadSSL(char* buffer, int32_t room) {
    // Accepted connections finish the server handshake inside their first reads, and each read
    // returns 0 while it waits.
    if (!mTlsChannel.IsConnected()) {
        ryTlsChannel::Result step = mTlsChannel.Accept();
        if (step.status != ryTlsChannel::Status::kDone)
            return ReadOutcome(step, "rySockClnt::Read() SSL_accept");
    }
    ryTlsChannel::Result step = mTlsChannel.Read(buffer, room);
    if (step.status == ryTlsChannel::Status::kDone)
        return step.count;
    return ReadOutcome(step, "rySockClnt::Read() SSL_read");
}

int32_t rySockClnt::ReadOutcome(const ryTlsChannel::Result& step, const char* operation) {
    if (step.Waits())
        return 0;
    // A TLS close from the peer is treated like a plain end of stream: the socket closes and -1 is
    // returned. Other errors throw with the TLS error code as detail.
    if (step.status == ryTlsChannel::Status::kClosed) {
        mTlsChannel.Release(false);
        Close();
        return -1;
    }
    ryString where;
    where.Format("SSL-FehlerNr.: %d", step.error);
    FailSSL(-1, operation, where.GetText(), step.error);
}

void rySockClnt::FollowDecryptedInput() {
    // Decrypted bytes held by OpenSSL wake the loop through the semaphore. The handle goes back to
    // the socket only when it is on the semaphore and nothing at all is left buffered.
    if (mTlsChannel.HasPending())
        SignalWakeUp();
    else if (GetEventHandle().GetKind() == ryEventHandle::kSemaphore && !mFrames.HasPending() &&
             mFrames.GetBuffer().IsEmpty())
        PointHandleAtSocket();
}

int32_t rySockClnt::ReceiveChunk() {
    int32_t total = 0;
    for (;;) {
        char* room = mFrames.PrepareAppend(kReadSize);
        const bool tls = mTlsChannel.IsAttached();
        int32_t got = tls ? ReadSSL(room, kReadSize) : Read(room, kReadSize, false);
        // Bytes already appended take priority, so a close right after data returns the data
        // first. The -1 then comes from the next call.
        if (got <= 0)
            return total > 0 ? total : got;
        mFrames.CommitAppend(got);
        total += got;
        // OpenSSL decrypts whole records: take what it holds now, poll would not show it.
        if (!tls || !mTlsChannel.HasPending())
            return total;
    }
}

int32_t rySockClnt::ReadMore(const ryDeadline& deadline, const char* where) {
    for (;;) {
        // Without a wait in the deadline, one non-blocking read is made. With one, the read
        // happens only after WaitForData saw input in time. Running out of time returns 0.
        if (deadline.Waits()) {
            int32_t left = deadline.LeftMs();
            if (left == 0 || !WaitForData(left, false))
                return 0;
        }
        int32_t got = ReceiveChunk();
        if (got < 0)
            ThrowException(-1, "Socket closed", where);
        // Over TLS the bytes that woke us may have been handshake or other protocol records:
        // wait for the next ones as long as the deadline allows.
        if (got > 0 || !mTlsChannel.IsAttached() || !deadline.Waits())
            return got;
    }
}

bool rySockClnt::ReceiveFrames(const char* terminator, const ryDeadline& deadline) {
    while (!mFrames.HasPending()) {
        if (ReadMore(deadline, "rySockClnt::ReadBlock()") == 0)
            return false;
        // Split fails when a frame grows past the maximum length. The connection is then closed
        // and logged, with the peer's address for accepted connections, before the throw.
        if (!mFrames.Split(terminator)) {
            Close();
            ryString text;
            text.Format("Frame longer than %d bytes", mFrames.GetMaxFrameLength());
            const ryString& peer = mServer ? mPeerAddress : mAddress;
            Log(1, "rySockClnt::ReadBlock() %s from %s:%d, connection closed", text.GetText(),
                peer.GetText(), mPort);
            ThrowException(-1, text.GetText(), "rySockClnt::ReadBlock()");
        }
    }
    return true;
}

bool rySockClnt::ReadBlock(ryString& out, const char* terminator, int32_t timeoutMs) {
    if (!ReadFrame(out, terminator, timeoutMs))
        return false;
    // Frames are text: whatever follows a NUL byte is not part of it.
    if (const void* nul = memchr(out.GetText(), 0, size_t(out.GetLength())))
        out.Truncate(int32_t(static_cast<const char*>(nul) - out.GetText()));
    return true;
}

bool rySockClnt::ReadFrame(ryString& out, const char* terminator, int32_t timeoutMs) {
    if (!mFrames.HasPending() && !ReceiveFrames(terminator, ryDeadline(timeoutMs)))
        return false;
    mFrames.TakeFrame(out);
    // If more whole frames remain buffered, the semaphore makes the loop dispatch again even
    // though the socket has nothing new.
    if (mFrames.HasPending())
        SignalWakeUp();
    else
        PointHandleAtSocket();
    return true;
}

bool rySockClnt::ReadMessage(ryMessage& message, const char* terminator, int32_t timeoutMs) {
    ryString frame;
    if (!ReadBlock(frame, terminator, timeoutMs))
        return false;
    ryFrameSplitter::ParseMessage(frame, terminator, message);
    return true;
}

bool rySockClnt::ReadExactEx(void* destination, int32_t length, int32_t timeoutMs) {
    const ryDeadline deadline(timeoutMs);
    // The loop reads until length bytes are buffered or no more data arrives in time; a socket
    // closed before then throws.
    while (mFrames.GetBuffer().GetLength() < length) {
        if (ReadMore(deadline, "rySockClnt::ReadExactEx()") == 0)
            break;
    }
    // When there are too few bytes, false is returned and the handle goes back to the socket to
    // wait for more.
    if (!mFrames.TakeBytes(destination, length)) {
        PointHandleAtSocket();
        return false;
    }
    if (mFrames.GetBuffer().IsEmpty())
        PointHandleAtSocket();
    else
        SignalWakeUp();
    return true;
}

void rySockClnt::SignalWakeUp() {
    if (!mWakeUp)
        mWakeUp = std::make_unique<rySemaphore>();
    // The semaphore is drained before the release, so many calls leave it in the same state as
    // one.
    mWakeUp->Drain();
    mWakeUp->Release();
    SetEventHandle(mWakeUp->GetReadDescriptor(), ryEventHandle::kSemaphore);
}

void rySockClnt::PointHandleAtSocket() {
    SetEventHandle(mSocket, ryEventHandle::kTcpClient);
}

void rySockClnt::ShutdownWrite() {
    // Over TLS a half-close is skipped.
    if (IsOpen() && !mTlsChannel.IsAttached())
        shutdown(mSocket, SHUT_WR);
}

int rySockClnt::GetPendingError() const {
    // It returns 0 when the socket is closed or getsockopt fails. Reading SO_ERROR also clears the
    // pending error.
    int error = 0;
    socklen_t length = sizeof error;
    if (!IsOpen() || getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return 0;
    return error;
}

void rySockClnt::DispatchReadable(ryEventLoop& loop) {
    loop.OnReadSocket(*this);
}

void rySockClnt::DispatchWritable(ryEventLoop& loop) {
    // Exceptions from the flush or from the loop's handler close the socket and go to the loop's
    // error handler, so none escapes into the loop.
    try {
        WriteNonBlockingNext();
        loop.OnWriteSocket(*this);
    } catch (ryException& e) {
        Close();
        loop.OnSocketError(*this, e);
    }
}
