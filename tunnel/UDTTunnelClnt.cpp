#include "UDTTunnelClnt.h"

#include "ryDeadline.h"
#include "ryException.h"
#include "rySockRUDP.h"
#include "rySockRUDPFactory.h"
#include "rySockRUDPSession.h"

#include <cstring>

UDTTunnelClnt::UDTTunnelClnt(ryEventLoop* parent)
    : mBuffer(new char[kRelayBufferSize]), mLocal(static_cast<ryEventLoop*>(this)),
      mUpHeld(new char[kRelayBufferSize]) {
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
    ryString received;
    const char* end = nullptr;
    while (!end) {
        int32_t left = deadline.LeftMs();
        if (left == 0 || received.GetLength() > kMaxAnswerLength ||
            !mSSLSocket->WaitForData(left, false))
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        int32_t got = mSSLSocket->Read(mBuffer.get(), kRelayBufferSize, false);
        if (got < 0)
            ThrowException(-1, "Connection Error", "UDTTunnelClnt::ConnectTunnel");
        received.Append(mBuffer.get(), got);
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
        mLocal.KeepOpenAtEnd(true);
        AddClient(&mLocal, false);
        AddClient(&mLinger, false);
        if (mSession) {
            mSessionEvents.Watch(mSession->GetEventDescriptor());
            AddClient(&mSessionEvents, false);
        }
        if (!mDownStart.IsEmpty()) {
            WriteSocket(mLocal, mDownStart.GetText(), mDownStart.GetLength());
            mDownStart.Clear();
        }
        PumpUp();
        PumpDown();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnInit()");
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

void UDTTunnelClnt::OnExit() {
    Log(1, "UDTTunnelClnt::OnExit() %ld", long(this));
    try {
        CloseTunnel();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnExit()");
    }
}

void UDTTunnelClnt::OnReadSocket(rySockClnt& socket) {
    try {
        if (&socket != &mLocal)
            PumpDown();
        else if (mLocal.IsReadingPaused())
            CheckPausedLocal();
        else
            PumpUp();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnReadSocket()");
        EndTunnel();
    }
}

void UDTTunnelClnt::OnWriteSocket(rySockClnt& socket) {
    try {
        // The socket took bytes: the side that feeds it may go on.
        if (&socket == &mLocal)
            PumpDown();
        else
            PumpUp();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnWriteSocket()");
        EndTunnel();
    }
}

void UDTTunnelClnt::OnSocketError(rySockClnt& socket, ryException& e) {
    LogException(1, e, "UDTTunnelClnt::OnSocketError() %ld %s", long(this),
                 &socket == &mLocal ? "local socket" : "SSL socket");
    EndTunnel();
}

void UDTTunnelClnt::OnEvent(ryEventClient& client) {
    if (&client != &mSessionEvents || !mSession)
        return;
    mSession->ClearEvent();
    try {
        PumpUp();
        PumpDown();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnTimer()");
        EndTunnel();
    }
}

void UDTTunnelClnt::OnTrigger(ryTrigger& trigger) {
    if (&trigger != &mLinger)
        return;
    trigger.Reset();
    Log(1, "UDTTunnelClnt::OnTimer() %ld far side silent for %d ms after the local end", long(this),
        mLingerMs);
    mLingerDone = true;
    try {
        PumpUp();
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelClnt::OnTimer()");
        EndTunnel();
    }
}

void UDTTunnelClnt::PumpUp() {
    while (!mEnding && (mUpDead || FlushUp())) {
        if (mLocalEnded) {
            if (!mUpDead)
                FinishUp();
            break;
        }
        int32_t got = mLocal.Read(mBuffer.get(), kRelayBufferSize, true);
        if (got == 0)
            break;
        if (got < 0) {
            mLocalEnded = true;
            if (mSSLMode)
                Log(1, "UDTTunnelClnt::OnReadSocket() %ld SSLSocket %s:%d Closed: StopLoop()",
                    long(this), mLocal.GetPeerAddress().GetText(), mLocal.GetPort());
            else
                Log(1, "UDTTunnelClnt::OnReadSocket() %ld Socket %s:%d Closed SessionId: %d",
                    long(this), mLocal.GetPeerAddress().GetText(), mLocal.GetPort(), SessionId());
            continue;
        }
        // With the far side gone the local program's bytes have nowhere to go; they are read
        // all the same, so that closing the connection later does not reset it and lose what
        // is still on its way to the program.
        if (!mUpDead)
            SendFar(mBuffer.get(), got);
        else
            mDroppedUp += got;
    }
    UpdateInterest();
}

void UDTTunnelClnt::SendFar(const char* bytes, int32_t length) {
    if (mSSLMode) {
        WriteSocket(*mSSLSocket, bytes, length);
        return;
    }
    int32_t taken = mSession->Write(bytes, length);
    if (taken < 0) {
        MarkUpDead();
        return;
    }
    // Read only when nothing is held, so the rest always fits the held buffer.
    mUpHeldLength = length - taken;
    mUpHeldOffset = 0;
    memcpy(mUpHeld.get(), bytes + taken, size_t(mUpHeldLength));
}

bool UDTTunnelClnt::FlushUp() {
    if (mSSLMode)
        return mSSLSocket && mSSLSocket->GetWriteBufferLength() == 0;
    if (mUpHeldOffset == mUpHeldLength)
        return true;
    int32_t taken = mSession->Write(mUpHeld.get() + mUpHeldOffset, mUpHeldLength - mUpHeldOffset);
    if (taken < 0) {
        MarkUpDead();
        return false;
    }
    mUpHeldOffset += taken;
    return mUpHeldOffset == mUpHeldLength;
}

void UDTTunnelClnt::MarkUpDead() {
    Log(1, "UDTTunnelClnt::OnReadSocket() %ld RUDP Socket Closed SessionId: %d: StopLoop()",
        long(this), SessionId());
    mUpDead = true;
    mDroppedUp += mUpHeldLength - mUpHeldOffset;
    mUpHeldLength = mUpHeldOffset = 0;
}

void UDTTunnelClnt::FinishUp() {
    if (!mLingerDone) {
        // The far side may still answer what the local side sent last.
        if (!mLingerArmed) {
            mLingerArmed = true;
            if (mLingerMs == 0) {
                mLingerDone = true;
            } else {
                mLinger.SetDue(mLingerMs);
                return;
            }
        } else {
            return;
        }
    }
    if (mSSLMode) {
        // The local side is gone: once the connection has sent all it got, the tunnel ends.
        EndTunnel();
        return;
    }
    if (!mWriteShut) {
        mWriteShut = true;
        mSession->ShutdownWrite();
    }
}

void UDTTunnelClnt::PumpDown() {
    while (!mEnding && !LocalIsFull()) {
        if (mFarEnded) {
            // Everything the far side sent has been written: the local side gets its end too.
            mLocal.ShutdownWrite();
            EndTunnel();
            break;
        }
        int32_t got = ReadFar(mBuffer.get(), kRelayBufferSize);
        if (got == 0)
            break;
        if (got < 0) {
            mFarEnded = true;
            if (mSSLMode) {
                mUpDead = true;
                Log(1, "UDTTunnelClnt::OnReadSocket() %ld SSLSocket %s:%d Closed: StopLoop()",
                    long(this), mSSLSocket->GetPeerAddress().GetText(), mSSLSocket->GetPort());
            } else
                Log(1, "UDTTunnelClnt::OnTimer() %ld RUDP Socket Closed SessionId: %d: StopLoop()",
                    long(this), SessionId());
            continue;
        }
        WriteSocket(mLocal, mBuffer.get(), got);
        // The far side is not silent: the linger time starts again.
        if (Lingers() && mLingerArmed)
            mLinger.SetDue(mLingerMs);
    }
    UpdateInterest();
}

int32_t UDTTunnelClnt::ReadFar(char* buffer, int32_t size) {
    if (mSSLMode)
        return mSSLSocket->Read(buffer, size, true);
    return mSession ? mSession->Read(buffer, size) : -1;
}

void UDTTunnelClnt::WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) {
    socket.WriteNonBlocking(bytes, length);
}

bool UDTTunnelClnt::FarIsFull() const {
    if (mSSLMode)
        return !mSSLSocket || mSSLSocket->GetWriteBufferLength() > 0;
    return mUpHeldOffset < mUpHeldLength;
}

void UDTTunnelClnt::UpdateInterest() {
    mLocal.PauseReading(mLocalEnded || (!mUpDead && FarIsFull()));
    if (mSSLSocket)
        mSSLSocket->PauseReading(mFarEnded || LocalIsFull());
    // A TLS tunnel whose local side ended closes once the far side was silent for the linger
    // time and the connection has sent the rest.
    if (mSSLMode && mLocalEnded && mLingerDone && !FarIsFull())
        EndTunnel();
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
    for (int32_t i = 0; i < 100 && mLocal.IsOpen(); ++i) {
        if (mLocal.Read(mBuffer.get(), kRelayBufferSize, false) <= 0)
            break;
    }
}

int32_t UDTTunnelClnt::SessionId() const {
    return mSession ? mSession->GetId() : 0;
}

void UDTTunnelClnt::CloseTunnel() {
    Log(1, "UDTTunnelClnt::CloseTunnel() %ld", long(this));
    try {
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
