#include "UDTTunnelSrv.h"

#include "ryException.h"
#include "rySockRUDPSession.h"
#include "ryStopWatch.h"

namespace {

// A peer's text for the log: control bytes would break the log's lines.
ryString Printable(const ryString& text) {
    ryString out;
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(text.GetText()[i]);
        out.AppendChar(c < 0x20 || c == 0x7F ? '?' : char(c));
    }
    return out;
}

} // namespace

UDTTunnelSrv::UDTTunnelSrv() {
    Log(1, "UDTTunnelSrv() %ld", long(this));
}

UDTTunnelSrv::~UDTTunnelSrv() {
    Log(1, "~UDTTunnelSrv() %ld", long(this));
    StopLoop();
    WaitForEnd(-1);
    // The tunnels use sessions of the socket: they go first.
    for (auto& tunnel : mTunnels) {
        tunnel->StopLoop();
        tunnel->WaitForEnd(-1);
    }
    mTunnels.clear();
    mWaiting.clear();
}

void UDTTunnelSrv::SetPort(int port) {
    mSocket.SetPort(port);
}

void UDTTunnelSrv::SetBindAddress(const char* address) {
    mSocket.SetBindAddress(address);
}

void UDTTunnelSrv::SetKey(const ryString& keyText) {
    mSocket.SetKey(keyText);
}

void UDTTunnelSrv::SendData(const char* host, int port, const ryString& data) {
    try {
        ryMessage message(ryString("senddata"));
        message.SetField("host", host);
        ryString portText;
        portText.Format("%d", port);
        message.SetField("port", portText.GetText());
        message.SetField(ryString("data"), data);
        mSocket.PostMessage(message);
    } catch (ryException&) {
        // A datagram that cannot be sent is no error of the server's.
    }
}

bool UDTTunnelSrv::WaitUntilOpen(int32_t ms) {
    if (!mOpened.Wait(ms))
        return false;
    mOpened.Release();
    return !mOpenFailed;
}

bool UDTTunnelSrv::OnInit() {
    Log(1, "UDTTunnelSrv::OnInit() %ld", long(this));
    try {
        if (!mSocket.Start() || !mSocket.WaitUntilOpen(5000))
            ThrowException(-1, "Reliable-UDP socket not open", "UDTTunnelSrv::OnInit()");
        mAccepts.Watch(mSocket.GetAcceptDescriptor());
        AddClient(&mAccepts, false);
        AddClient(&mDeadline, false);
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelSrv::OnInit()");
        mOpenFailed = true;
    }
    mOpened.Release();
    return !mOpenFailed;
}

void UDTTunnelSrv::OnEvent(ryEventClient& client) {
    if (&client == &mAccepts) {
        AcceptSessions();
        return;
    }
    for (auto it = mWaiting.begin(); it != mWaiting.end(); ++it) {
        if (&(*it)->events != &client)
            continue;
        (*it)->session->ClearEvent();
        if (ReadTargetLine(**it))
            Forget(it);
        return;
    }
}

void UDTTunnelSrv::AcceptSessions() {
    while (rySockRUDPSession* session = mSocket.AcceptSession()) {
        if (int32_t(mWaiting.size()) >= kMaxWaiting) {
            Log(0, "UDTTunnelSrv::OnTimer() %d sessions wait for their target already",
                int32_t(mWaiting.size()));
            Refuse(session);
            continue;
        }
        auto waiting = std::make_unique<Waiting>();
        waiting->session = session;
        waiting->dueMs = ryStopWatch::NowMs() + mTargetLineWaitMs;
        waiting->events.Watch(session->GetEventDescriptor());
        // The line may be there already.
        if (ReadTargetLine(*waiting))
            continue;
        AddClient(&waiting->events, false);
        mWaiting.push_back(std::move(waiting));
        ArmDeadline();
    }
}

bool UDTTunnelSrv::ReadTargetLine(Waiting& waiting) {
    // Byte by byte, so that what follows the line stays in the session for the tunnel.
    for (;;) {
        char c;
        int32_t got = waiting.session->Read(&c, 1);
        if (got == 0)
            return false;
        if (got < 0 || (c == '\n' && waiting.line.IsEmpty())) {
            Log(0, "UDTTunnelSrv::OnTimer() Timeout kein Remotehost + Port");
            Refuse(waiting.session);
            return true;
        }
        if (c == '\n') {
            StartTunnel(waiting.session, waiting.line);
            return true;
        }
        if (waiting.line.GetLength() >= TunnelTargets::kMaxTargetLength) {
            Log(0, "UDTTunnelSrv::OnTimer() target line longer than %d bytes: refused",
                TunnelTargets::kMaxTargetLength);
            Refuse(waiting.session);
            return true;
        }
        waiting.line.AppendChar(c);
    }
}

void UDTTunnelSrv::StartTunnel(rySockRUDPSession* session, const ryString& line) {
    ryString host;
    int port = 0;
    if (!mTargets.Resolve(line.GetText(), host, port)) {
        Log(0, "UDTTunnelSrv::OnTimer() Tunnel to %s from %s refused: target not allowed",
            Printable(line).GetText(), rySockUDP::FormatSockAddress(session->GetPeer()).GetText());
        Refuse(session);
        return;
    }
    Log(1, "UDTTunnelSrv::OnTimer() Tunnel to %s", line.GetText());
    auto tunnel = std::make_unique<UDTTunnelClnt>(this);
    tunnel->AttachSession(&mSocket, session, host.GetText(), port);
    Log(1, "UDTTunnelSrv::OnTimer() %ld Adding %ld", long(this), long(tunnel.get()));
    Adopt(std::move(tunnel));
}

void UDTTunnelSrv::Refuse(rySockRUDPSession* session) {
    auto closer = std::make_unique<UDTTunnelClnt>(this);
    closer->AttachSession(&mSocket, session, "", 0);
    Adopt(std::move(closer));
}

void UDTTunnelSrv::Adopt(std::unique_ptr<UDTTunnelClnt> tunnel) {
    if (!tunnel->Start()) {
        Log(0, "UDTTunnelSrv::OnTimer() tunnel thread not started");
        return;
    }
    mTunnels.push_back(std::move(tunnel));
    mTunnelCount = int32_t(mTunnels.size());
}

void UDTTunnelSrv::Forget(std::list<std::unique_ptr<Waiting>>::iterator it) {
    RemoveClient(&(*it)->events, false);
    mWaiting.erase(it);
    ArmDeadline();
}

void UDTTunnelSrv::ArmDeadline() {
    if (mWaiting.empty()) {
        mDeadline.SetDue(0);
        return;
    }
    int64_t earliest = mWaiting.front()->dueMs;
    for (const auto& waiting : mWaiting)
        earliest = std::min(earliest, waiting->dueMs);
    int64_t left = earliest - ryStopWatch::NowMs();
    mDeadline.SetDue(int32_t(std::max<int64_t>(left, 1)));
}

void UDTTunnelSrv::OnTrigger(ryTrigger&) {
    int64_t now = ryStopWatch::NowMs();
    for (auto it = mWaiting.begin(); it != mWaiting.end();) {
        auto next = std::next(it);
        if ((*it)->dueMs <= now) {
            Log(0, "UDTTunnelSrv::OnTimer() Timeout kein Remotehost + Port");
            Refuse((*it)->session);
            RemoveClient(&(*it)->events, false);
            mWaiting.erase(it);
        }
        it = next;
    }
    ArmDeadline();
}

void UDTTunnelSrv::OnThreadTerminate(ryThread& thread) {
    for (auto it = mTunnels.begin(); it != mTunnels.end(); ++it) {
        if (it->get() != &thread)
            continue;
        UDTTunnelClnt* tunnel = it->get();
        Log(1, "UDTTunnelSrv::OnThreadTerminate() Tunnel Terminated Server: %s Port: %d",
            tunnel->GetServerHost().GetText(), tunnel->GetServerPort());
        tunnel->CloseTunnel();
        Log(1, "UDTTunnelSrv::OnThreadTerminate() %ld Removing UDTTunnelClnt %ld", long(this),
            long(tunnel));
        mTunnels.erase(it);
        mTunnelCount = int32_t(mTunnels.size());
        return;
    }
}

void UDTTunnelSrv::OnExit() {
    Log(1, "UDTTunnelSrv::OnExit() %ld", long(this));
    try {
        for (auto& tunnel : mTunnels) {
            Log(1, "UDTTunnelSrv::OnExit() %ld Removing UDTTunnelClnt %ld", long(this),
                long(tunnel.get()));
            RemoveClient(tunnel.get(), false);
            tunnel->StopLoop();
            tunnel->WaitForEnd(-1);
        }
        mTunnels.clear();
        mTunnelCount = 0;
        for (auto& waiting : mWaiting)
            RemoveClient(&waiting->events, false);
        mWaiting.clear();
        RemoveClient(&mAccepts, false);
        RemoveClient(&mDeadline, false);
        mSocket.StopLoop();
        mSocket.WaitForEnd(-1);
        Log(1, "UDTTunnelSrv::OnExit()");
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelSrv::OnExit()");
    }
}
