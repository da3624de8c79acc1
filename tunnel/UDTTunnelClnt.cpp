/*
 * Runs one tunnel's end as its own event loop. ConnectTunnel opens the far side itself: either a
 * reliable-UDP session that is sent the target line, or a TLS stream that sends an ssltunnel
 * request and waits for its answer. The Attach calls instead take an open session or stream, and
 * OnInit then connects the local target. OnInit answers a stream peer, and StartRelay builds a
 * TunnelRelayDriver over the chosen sides, served on this loop or handed to the session socket's
 * thread. Every listener callback and error goes to EndTunnel, which stops the loop once;
 * CloseTunnel then tears down the relay, the far side and the local socket, in that order.
 */
#include "UDTTunnelClnt.h"

#include "ryDeadline.h"
#include "ryException.h"
#include "rySockRUDP.h"
#include "rySockRUDPFactory.h"
#include "rySockRUDPSession.h"

#include <cstring>

UDTTunnelClnt::UDTTunnelClnt(ryEventLoop* parent) : mLocal(static_cast<ryEventLoop*>(this)) {
    Log(1, "UDTTunnelClnt() %ld", long(this));
    SetEventLoop(parent);
}

UDTTunnelClnt::~UDTTunnelClnt() {
    Log(1, "~UDTTunnelClnt() %ld", long(this));
    CloseTunnel();
}

void UDTTunnelClnt::SetServerVerification(const ryString& fingerprint, const ryString& caFile) {
    mFingerprint = fingerprint;
    mCAFile = caFile;
}

void UDTTunnelClnt::ConnectTunnel(const char* serverHost, int serverPort, const char* targetHost,
                                  int targetPort, const TunnelKey& key, const ryString& sslData) {
    Log(1, "UDTTunnelClnt::ConnectTunnel() %ld ( %s, %d, %s, %d )", long(this), serverHost,
        serverPort, targetHost, targetPort);
    mServerHost = serverHost;
    mServerPort = serverPort;
    mSSLData = sslData;
    // A non-empty TLS data string selects TLS; an empty one keeps reliable UDP.
    mSSLMode = !sslData.IsEmpty();
    if (mSSLMode)
        OpenStream(targetHost, targetPort, key);
    else
        OpenSession(targetHost, targetPort, key);
}

void UDTTunnelClnt::OpenSession(const char* targetHost, int targetPort, const TunnelKey& key) {
    rySockRUDP* socket = rySockRUDPFactory::GetInstance()->GetSocket(
        mServerHost.GetText(), mServerPort, key.GetCipherBytes(), key.GetCipherLength());
    // A session from an earlier connect is released on the old socket, so this comes before mRudp
    // is replaced.
    if (mSession) {
        mMeter->ForgetSession();
        mRudp->ReleaseSession(mSession);
        mSession = nullptr;
    }
    mRudp = socket;
    mSession = socket->OpenSession(mServerHost.GetText(), mServerPort, mCancelDescriptor);
    mMeter->WatchSession(mSession);
    ryString line;
    // The target line is host:port and a line feed, such as "db:22\n", which the far end matches
    // against its allowed targets.
    line.Format("%s:%d\n", targetHost, targetPort);
    // A fresh session takes megabytes before it pushes back: the line always fits.
    mSession->Write(line.GetText(), line.GetLength());
}

void UDTTunnelClnt::OpenStream(const char* targetHost, int targetPort, const TunnelKey& key) {
    mSSLSocket = std::make_unique<rySockClnt>(static_cast<ryEventLoop*>(this));
    mSSLSocket->UseSSL(mFingerprint.GetText(), mCAFile.GetText());
    mSSLSocket->SetHost(mServerHost.GetText(), mServerPort);
    mSSLSocket->SetCancelDescriptor(mCancelDescriptor);
    mSSLSocket->SetHandshakeWait(kConnectTimeoutMs);
    mSSLSocket->Open(kConnectTimeoutMs);
    mSSLSocket->SetTcpNoDelay(true, false);

    // The request text ends with a form feed, and ReadAnswer looks for the same byte to find the
    // end of the reply.
    ryMessage request(ryString("ssltunnel"));
    request.SetField("remotesrv", targetHost);
    ryString port;
    port.Format("%d", targetPort);
    request.SetField("remoteport", port.GetText());
    request.SetField(ryString("key"), key.GetText());
    request.SetField(ryString("ssldata"), mSSLData);
    ryString text = request.ToText();
    text.Append("\f");
    mSSLSocket->Write(text.GetText(), text.GetLength());
    ReadAnswer();
}

void UDTTunnelClnt::ReadAnswer() {
    // One deadline covers the whole answer, however many reads it takes.
    const ryDeadline deadline(mAnswerWaitMs);
    std::unique_ptr<char[]> buffer(new char[kRelayBufferSize]);
    ryString received;
    const char* end = nullptr;
    while (!end) {
        int32_t left = deadline.LeftMs();
        // Fails when time is up, when more than kMaxAnswerLength bytes came without a form feed,
        // or when no data arrives in the time left; left is checked first, so a wait of 0 is never
        // asked for.
        if (left == 0 || received.GetLength() > kMaxAnswerLength ||
            !mSSLSocket->WaitForData(left, false))
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        int32_t got = mSSLSocket->Read(buffer.get(), kRelayBufferSize, false);
        if (got < 0)
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        received.Append(buffer.get(), got);
        // The search covers everything received so far, since the form feed may come in any read.
        end = static_cast<const char*>(
            memchr(received.GetText(), '\f', size_t(received.GetLength())));
    }
    int32_t length = int32_t(end - received.GetText());
    // Raw bytes may follow the answer at once: they belong to the local program.
    mDownStart.Assign(end + 1, received.GetLength() - length - 1);
    received.Truncate(length);
    ryMessage answer(received.GetText());
    // An error answer becomes an exception carrying the server's text; any other answer is
    // accepted.
    if (answer.IsNamed("error"))
        ThrowException(-1, answer.GetField("error").GetText(), "UDTTunnelClnt::ConnectTunnel");
}

void UDTTunnelClnt::AttachSession(rySockRUDP* socket, rySockRUDPSession* session,
                                  const char* targetHost, int targetPort) {
    mRudp = socket;
    mSession = session;
    mTargetHost = targetHost;
    mTargetPort = targetPort;
    // Makes OnInit connect the target before relaying; an empty target host marks a refused
    // session that OnInit closes.
    mConnectTarget = true;
    mSSLMode = false;
}

void UDTTunnelClnt::AttachStream(std::unique_ptr<rySockClnt> stream, const char* targetHost,
                                 int targetPort, const ryMessage& answer,
                                 const ryMessage& failure) {
    // Both replies are prepared now, each ending in a form feed, and only one is sent in OnInit,
    // once the target connect has succeeded or failed.
    mStreamAnswer = answer.ToText();
    mStreamAnswer.Append("\f");
    mStreamFailure = failure.ToText();
    mStreamFailure.Append("\f");
    mSSLSocket = std::move(stream);
    mSSLSocket->SetEventLoop(this);
    mServerHost = mSSLSocket->GetPeerAddress();
    mTargetHost = targetHost;
    mTargetPort = targetPort;
    mConnectTarget = true;
    mSSLMode = true;
}

void UDTTunnelClnt::AttachStdio(int input, int output) {
    mStdin = input;
    mStdout = output;
}

bool UDTTunnelClnt::OnInit() {
    Log(1, "UDTTunnelClnt::OnInit() %ld", long(this));
    if (mConnectTarget && mTargetHost.IsEmpty()) {
        // A refused session: closed here, where waiting for the peer's answer holds nobody up.
        CloseTunnel();
        return false;
    }
    try {
        if (mConnectTarget)
            ConnectTarget();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnInit() %ld target %s:%d", long(this),
                     mTargetHost.GetText(), mTargetPort);
        // The peer hears of the failure before the stream closes; on the session path nothing is
        // prepared, and AnswerStream does nothing.
        AnswerStream(mStreamFailure);
        CloseTunnel();
        return false;
    }
    // Sent before the relay starts, so the answer comes before any relayed bytes on the stream.
    AnswerStream(mStreamAnswer);
    try {
        StartRelay();
    } catch (ryException& e) {
        // Out of descriptors, say: a tunnel without its relay would wait for nothing (or
        // spin on a connection no one reads), so it ends here.
        LogException(1, e, "UDTTunnelClnt::OnInit()");
        CloseTunnel();
        return false;
    }
    return true;
}

void UDTTunnelClnt::AnswerStream(const ryString& answer) {
    if (!mSSLSocket || answer.IsEmpty())
        return;
    try {
        // A few bytes on a fresh connection: the socket's buffer takes them at once.
        mSSLSocket->Write(answer.GetText(), answer.GetLength());
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::AnswerStream() %ld", long(this));
    }
}

void UDTTunnelClnt::ConnectTarget() {
    mLocal.SetCancelDescriptor(GetStopDescriptor());
    mLocal.SetHost(mTargetHost.GetText(), mTargetPort);
    mLocal.Open(kConnectTimeoutMs);
    mLocal.SetCancelDescriptor(-1);
}

void UDTTunnelClnt::StartRelay() {
    TunnelRelayDriver::Listener& listener = *this;
    // This object is the listener, so StopRelay destroys the driver before the sockets it refers
    // to are closed.
    mDriver = std::make_unique<TunnelRelayDriver>(listener, mLingerMs);
    mDriver->SetMeter(mMeter.get());
    // Both socket sides write through WriteSocket, so local and stream writes share one path.
    auto writer = [this](rySockClnt& socket, const char* bytes, int32_t length) {
        WriteSocket(socket, bytes, length);
    };
    // With stdio the local socket takes no part in the relay.
    if (mStdin >= 0) {
        mDriver->UseStdio(mStdin, mStdout);
    } else {
        // The driver watches the connection's descriptor itself, on whichever loop runs it;
        // the socket belongs to no loop then (its steps may run on the session socket's
        // thread) and its descriptor stays open until CloseTunnel.
        mLocal.SetEventLoop(nullptr);
        mLocal.KeepOpenAtEnd(true);
        mDriver->UseLocalSocket(mLocal, writer);
    }
    if (mSSLMode) {
        mDriver->UseStream(*mSSLSocket, writer, mDownStart);
        // Cleared once handed to the stream side.
        mDownStart.Clear();
    } else {
        mDriver->UseSession(*mSession);
    }
    // The cancel watch stays on this loop wherever the relay runs, so a cancel always reaches
    // EndTunnel.
    if (mCancelDescriptor >= 0) {
        mCancelEvents.Watch(mCancelDescriptor);
        AddClient(&mCancelEvents, false);
    }
    // Only a session relay with a local socket can move to the session socket's thread. When
    // adopted, no driver clients are added here, and OnEvent and OnTrigger ignore the driver; when
    // AdoptWork refuses, everything below runs on this loop.
    if (mSession && mStdin < 0 && RelaysOnSocketThread() &&
        mRudp->AdoptWork(mSession, mDriver.get())) {
        mDriverAdopted = true;
        return;
    }
    mDriver->GetClients(mDriverClients);
    for (ryEventClient* client : mDriverClients)
        AddClient(client, false);
    // The session's event descriptor is watched, so its changes reach OnSessionChange through
    // OnEvent.
    if (mSession) {
        mSessionEvents.Watch(mSession->GetEventDescriptor());
        AddClient(&mSessionEvents, false);
    }
    // Last, after every wait is registered, as Start requires.
    mDriver->Start();
}

void UDTTunnelClnt::OnExit() {
    Log(1, "UDTTunnelClnt::OnExit() %ld", long(this));
    try {
        CloseTunnel();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnExit()");
    }
}

void UDTTunnelClnt::OnReadSocket(rySockClnt& socket) {
    if (mDriver && &socket == mSSLSocket.get())
        mDriver->OnStreamReadable();
}

void UDTTunnelClnt::OnWriteSocket(rySockClnt& socket) {
    // The socket took bytes: the side that feeds it may go on.
    if (mDriver && &socket == mSSLSocket.get())
        mDriver->OnStreamWritable();
}

void UDTTunnelClnt::OnSocketError(rySockClnt& socket, ryException& e) {
    LogException(1, e, "UDTTunnelClnt::OnSocketError() %ld %s", long(this),
                 &socket == &mLocal ? "local socket" : "SSL socket");
    EndTunnel();
}

void UDTTunnelClnt::OnEvent(ryEventClient& client) {
    if (&client == &mCancelEvents) {
        Log(1, "UDTTunnelClnt::OnEvent() %ld stopped", long(this));
        mOutcome = Outcome::kStopped;
        EndTunnel();
    } else if (!mDriver || mDriverAdopted) {
        return;
    } else if (&client == &mSessionEvents) {
        mDriver->OnSessionChange();
    } else {
        mDriver->OnEvent(client);
    }
}

void UDTTunnelClnt::OnTrigger(ryTrigger& trigger) {
    if (mDriver && !mDriverAdopted)
        mDriver->OnEvent(trigger);
}

void UDTTunnelClnt::OnRelayEvents(uint32_t events) {
    // Events are only logged here; whether the tunnel ends is decided in OnRelayEnd.
    if (events & TunnelRelay::kLocalEnded) {
        if (mStdin >= 0)
            Log(1, "UDTTunnelClnt::OnEvent() %ld standard input ended SessionId: %d", long(this),
                SessionId());
        else if (mSSLMode)
            Log(1, "UDTTunnelClnt::OnReadSocket() %ld SSLSocket %s:%d Closed: StopLoop()",
                long(this), mLocal.GetPeerAddress().GetText(), mLocal.GetPort());
        else
            Log(1, "UDTTunnelClnt::OnReadSocket() %ld Socket %s:%d Closed SessionId: %d",
                long(this), mLocal.GetPeerAddress().GetText(), mLocal.GetPort(), SessionId());
    }
    if ((events & TunnelRelay::kFarGone) && !mSSLMode)
        Log(1, "UDTTunnelClnt::OnReadSocket() %ld RUDP Socket Closed SessionId: %d: StopLoop()",
            long(this), SessionId());
    if (events & TunnelRelay::kLingerExpired)
        Log(1, "UDTTunnelClnt::OnTimer() %ld far side silent for %d ms after the local end",
            long(this), mLingerMs);
    if (events & TunnelRelay::kFarEnded) {
        if (mSSLMode)
            Log(1, "UDTTunnelClnt::OnReadSocket() %ld SSLSocket %s:%d Closed: StopLoop()",
                long(this), mSSLSocket->GetPeerAddress().GetText(), mSSLSocket->GetPort());
        else
            Log(1, "UDTTunnelClnt::OnTimer() %ld RUDP Socket Closed SessionId: %d: StopLoop()",
                long(this), SessionId());
    }
}

void UDTTunnelClnt::OnRelayEnd(TunnelRelay::End end) {
    mRelayEnd = end;
    // Only the local side's end sets an outcome; other ends leave mOutcome as it was.
    if (end == TunnelRelay::End::kLocalGone)
        mOutcome = Outcome::kLocalClosed;
    EndTunnel();
}

void UDTTunnelClnt::OnRelayError(ryException& error) {
    LogException(1, error, "UDTTunnelClnt::OnReadSocket()");
    EndTunnel();
}

void UDTTunnelClnt::OnLocalError(int error) {
    Log(1, "UDTTunnelClnt::OnReadSocket() %ld Socket %s:%d: %s", long(this),
        mLocal.GetPeerAddress().GetText(), mLocal.GetPort(), ErrorText(error).GetText());
    EndTunnel();
}

void UDTTunnelClnt::WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) {
    socket.WriteNonBlocking(bytes, length);
}

void UDTTunnelClnt::EndTunnel() {
    // Any thread (the relay may run on its socket's): only the first end stops the loop.
    if (!mEnding.exchange(true))
        StopLoop();
}

void UDTTunnelClnt::StopRelay() {
    if (!mDriver)
        return;
    // An adopted driver is taken back from the socket's thread before it is stopped and destroyed.
    if (mDriverAdopted) {
        mRudp->DropWork(mDriver.get());
        mDriverAdopted = false;
    }
    for (ryEventClient* client : mDriverClients)
        RemoveClient(client, false);
    mDriverClients.clear();
    mDriver->Stop();
    // Read after Stop, so the bytes the relay still held are included.
    mDroppedUp = mDriver->GetDropped();
    // The sides go with it: they refer to the session and the sockets closed after this. The
    // standard descriptors get their flags back.
    mDriver.reset();
}

void UDTTunnelClnt::DrainLocal() {
    // Bytes left unread would make the close a reset, which drops what the system still has
    // to send to the program. Bounded: a program that keeps sending is not waited for.
    char buffer[4096];
    // At most 100 reads of 4096 bytes, 409600 bytes in all, ending at the first read that returns
    // nothing or fails.
    for (int32_t i = 0; i < 100 && mLocal.IsOpen(); ++i) {
        if (mLocal.Read(buffer, int32_t(sizeof buffer), false) <= 0)
            break;
    }
}

int32_t UDTTunnelClnt::SessionId() const {
    return mSession ? mSession->GetId() : 0;
}

void UDTTunnelClnt::CloseTunnel() {
    Log(1, "UDTTunnelClnt::CloseTunnel() %ld", long(this));
    try {
        StopRelay();
        RemoveClient(&mCancelEvents, false);
        // For TLS only the stream socket is closed; for a session, its watch is removed and the
        // session released.
        if (mSSLMode) {
            if (mSSLSocket)
                mSSLSocket->Close();
        } else if (mSession) {
            RemoveClient(&mSessionEvents, false);
            Log(1, "UDTTunnelClnt::CloseTunnel() Before Close Session()");
            rySockRUDPSession* session = mSession;
            // Cleared before the release, so SessionId and any later close see no session.
            mSession = nullptr;
            // Nobody asks the session for its figures once it is released.
            mMeter->ForgetSession();
            // Bytes the session lost at close add to those the driver dropped.
            mDroppedUp += session->GetStatistics().lostAtClose;
            // Without waiting: the socket sends the FIN after what the session holds and
            // deletes it once the peer answered, so ending a tunnel never holds its owner up.
            mRudp->ReleaseSession(session);
            Log(1, "UDTTunnelClnt::CloseTunnel() After Close Session()");
        } else {
            Log(1, "UDTTunnelClnt::CloseTunnel() No session to close");
        }
        // Drained before the local socket closes; with stdio, mLocal may never have opened, and
        // the loop stops at once.
        DrainLocal();
        mLocal.Close();
    } catch (ryException&) {
        // Closing never fails the caller.
    }
}
