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
    mSSLMode = !sslData.IsEmpty();
    if (mSSLMode)
        OpenStream(targetHost, targetPort, key);
    else
        OpenSession(targetHost, targetPort, key);
}

void UDTTunnelClnt::OpenSession(const char* targetHost, int targetPort, const TunnelKey& key) {
    rySockRUDP* socket = rySockRUDPFactory::GetInstance()->GetSocket(
        mServerHost.GetText(), mServerPort, key.GetCipherBytes(), key.GetCipherLength());
    if (mSession) {
        mRudp->ReleaseSession(mSession);
        mSession = nullptr;
    }
    mRudp = socket;
    mSession = socket->OpenSession(mServerHost.GetText(), mServerPort, mCancelDescriptor);
    ryString line;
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
    const ryDeadline deadline(mAnswerWaitMs);
    std::unique_ptr<char[]> buffer(new char[kRelayBufferSize]);
    ryString received;
    const char* end = nullptr;
    while (!end) {
        int32_t left = deadline.LeftMs();
        if (left == 0 || received.GetLength() > kMaxAnswerLength ||
            !mSSLSocket->WaitForData(left, false))
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        int32_t got = mSSLSocket->Read(buffer.get(), kRelayBufferSize, false);
        if (got < 0)
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        received.Append(buffer.get(), got);
        end = static_cast<const char*>(
            memchr(received.GetText(), '\f', size_t(received.GetLength())));
    }
    int32_t length = int32_t(end - received.GetText());
    // Raw bytes may follow the answer at once: they belong to the local program.
    mDownStart.Assign(end + 1, received.GetLength() - length - 1);
    received.Truncate(length);
    ryMessage answer(received.GetText());
    if (answer.IsNamed("error"))
        ThrowException(-1, answer.GetField("error").GetText(), "UDTTunnelClnt::ConnectTunnel");
}

void UDTTunnelClnt::AttachSession(rySockRUDP* socket, rySockRUDPSession* session,
                                  const char* targetHost, int targetPort) {
    mRudp = socket;
    mSession = session;
    mTargetHost = targetHost;
    mTargetPort = targetPort;
    mConnectTarget = true;
    mSSLMode = false;
}

void UDTTunnelClnt::AttachStream(std::unique_ptr<rySockClnt> stream, const char* targetHost,
                                 int targetPort, const ryMessage& answer,
                                 const ryMessage& failure) {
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
        AnswerStream(mStreamFailure);
        CloseTunnel();
        return false;
    }
    AnswerStream(mStreamAnswer);
    try {
        StartRelay();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnInit()");
    }
    return true;
}

void UDTTunnelClnt::StartRelay() {
    auto writer = [this](rySockClnt& socket, const char* bytes, int32_t length) {
        WriteSocket(socket, bytes, length);
    };
    if (mStdin >= 0) {
        mLocalSide = std::make_unique<TunnelStdioSide>(mStdin, mStdout);
        mStdinWatch.Watch(mStdin);
        mStdoutWatch.Watch(mStdout);
        AddClient(&mStdinWatch, false);
        AddClient(&mStdoutWatch, false);
    } else {
        mLocalSide = std::make_unique<TunnelSocketSide>(mLocal, writer);
        mLocal.KeepOpenAtEnd(true);
        AddClient(&mLocal, false);
    }
    if (mSSLMode) {
        auto far = std::make_unique<TunnelSocketSide>(*mSSLSocket, writer);
        far->SetStart(mDownStart);
        mDownStart.Clear();
        mFarSide = std::move(far);
    } else {
        mFarSide = std::make_unique<TunnelSessionSide>(*mSession);
        mSessionEvents.Watch(mSession->GetEventDescriptor());
        AddClient(&mSessionEvents, false);
    }
    if (mCancelDescriptor >= 0) {
        mCancelEvents.Watch(mCancelDescriptor);
        AddClient(&mCancelEvents, false);
    }
    AddClient(&mLinger, false);
    // A session's FIN lets the far side still answer; the end of a TLS stream closes it.
    mRelay = std::make_unique<TunnelRelay>(*mLocalSide, *mFarSide, mLingerMs, !mSSLMode);
    Relay(TunnelRelay::kAllReady, "UDTTunnelClnt::OnInit()");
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

void UDTTunnelClnt::OnExit() {
    Log(1, "UDTTunnelClnt::OnExit() %ld", long(this));
    try {
        CloseTunnel();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnExit()");
    }
}

void UDTTunnelClnt::OnReadSocket(rySockClnt& socket) {
    if (&socket != &mLocal)
        Relay(TunnelRelay::kFarReadable, "UDTTunnelClnt::OnReadSocket()");
    else if (mLocal.IsReadingPaused())
        CheckPausedLocal();
    else
        Relay(TunnelRelay::kLocalReadable, "UDTTunnelClnt::OnReadSocket()");
}

void UDTTunnelClnt::OnWriteSocket(rySockClnt& socket) {
    // The socket took bytes: the side that feeds it may go on.
    Relay(&socket == &mLocal ? TunnelRelay::kLocalWritable : TunnelRelay::kFarWritable,
          "UDTTunnelClnt::OnWriteSocket()");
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
        return;
    }
    uint32_t ready = 0;
    if (&client == &mSessionEvents) {
        if (!mSession)
            return;
        // Cleared before the session is looked at, so that no later change is missed.
        mSession->ClearEvent();
        ready = TunnelRelay::kFarReadable | TunnelRelay::kFarWritable;
    } else if (&client == &mStdinWatch) {
        ready = TunnelRelay::kLocalReadable;
    } else if (&client == &mStdoutWatch) {
        ready = TunnelRelay::kLocalWritable;
    }
    Relay(ready, "UDTTunnelClnt::OnTimer()");
}

void UDTTunnelClnt::OnTrigger(ryTrigger& trigger) {
    if (&trigger != &mLinger)
        return;
    trigger.Reset();
    mArmedDeadline = -1;
    Relay(0, "UDTTunnelClnt::OnTimer()");
}

void UDTTunnelClnt::Relay(uint32_t ready, const char* where) {
    if (mEnding || !mRelay)
        return;
    try {
        mRelay->Step(ryStopWatch::NowMs(), ready);
        LogEvents(mRelay->TakeEvents());
        mDroppedUp = mRelay->GetDropped();
        if (mRelay->IsDone()) {
            if (mRelay->GetEnd() == TunnelRelay::End::kLocalGone)
                mOutcome = Outcome::kLocalClosed;
            EndTunnel();
            return;
        }
        UpdateInterest();
    } catch (ryException& e) {
        LogException(1, e, "%s", where);
        EndTunnel();
    }
}

void UDTTunnelClnt::LogEvents(uint32_t events) {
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

void UDTTunnelClnt::WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) {
    socket.WriteNonBlocking(bytes, length);
}

void UDTTunnelClnt::UpdateInterest() {
    if (mStdin >= 0) {
        mStdinWatch.Want(mRelay->WantsLocalRead(), false);
        mStdoutWatch.Want(false, mRelay->WantsLocalWrite());
    } else {
        mLocal.PauseReading(!mRelay->WantsLocalRead());
    }
    if (mSSLSocket)
        mSSLSocket->PauseReading(!mRelay->WantsFarRead());
    int64_t deadline = mRelay->GetDeadline();
    if (deadline != mArmedDeadline) {
        mArmedDeadline = deadline;
        int64_t left = deadline - ryStopWatch::NowMs();
        mLinger.SetDue(deadline < 0 ? 0 : int32_t(left < 1 ? 1 : left));
    }
}

void UDTTunnelClnt::CheckPausedLocal() {
    // Reading is paused, so the loop calls only for a hang-up or an error of the connection.
    int error = mLocal.GetPendingError();
    if (error == 0)
        return;
    Log(1, "UDTTunnelClnt::OnReadSocket() %ld Socket %s:%d: %s", long(this),
        mLocal.GetPeerAddress().GetText(), mLocal.GetPort(), ErrorText(error).GetText());
    EndTunnel();
}

void UDTTunnelClnt::EndTunnel() {
    if (mEnding)
        return;
    mEnding = true;
    StopLoop();
}

void UDTTunnelClnt::DrainLocal() {
    // Bytes left unread would make the close a reset, which drops what the system still has
    // to send to the program. Bounded: a program that keeps sending is not waited for.
    char buffer[4096];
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
        if (mRelay) {
            mDroppedUp = mRelay->GetDropped() + mRelay->GetHeldUp();
            mRelay.reset();
        }
        // The sides go first: they refer to the session and the sockets closed below. The
        // standard descriptors get their flags back.
        mFarSide.reset();
        mLocalSide.reset();
        RemoveClient(&mStdinWatch, false);
        RemoveClient(&mStdoutWatch, false);
        RemoveClient(&mCancelEvents, false);
        if (mSSLMode) {
            if (mSSLSocket)
                mSSLSocket->Close();
        } else if (mSession) {
            RemoveClient(&mSessionEvents, false);
            Log(1, "UDTTunnelClnt::CloseTunnel() Before Close Session()");
            rySockRUDPSession* session = mSession;
            mSession = nullptr;
            mDroppedUp += session->GetStatistics().lostAtClose;
            // Without waiting: the socket sends the FIN after what the session holds and
            // deletes it once the peer answered, so ending a tunnel never holds its owner up.
            mRudp->ReleaseSession(session);
            Log(1, "UDTTunnelClnt::CloseTunnel() After Close Session()");
        } else {
            Log(1, "UDTTunnelClnt::CloseTunnel() No session to close");
        }
        DrainLocal();
        mLocal.Close();
        RemoveClient(&mLinger, false);
    } catch (ryException&) {
        // Closing never fails the caller.
    }
}
