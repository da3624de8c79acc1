/*
 * Accepts reliable-UDP sessions on its socket and keeps each one whose target line is not yet
 * complete in an oldest-first waiting list. That line is read byte by byte whenever a session's
 * notify fires the shared mWaitingChanged trigger. A complete line is checked against mTargets; an
 * allowed one gets a UDTTunnelClnt that is journaled, attached and started, then held in mTunnels
 * until OnThreadTerminate takes it back. The mDeadline trigger is armed for the oldest waiting
 * session's due time and refuses overdue ones. A replacement table passes through a mutex-guarded
 * slot and a trigger, so mTargets is read only on the task.
 */
#include "UDTTunnelSrv.h"

#include "ryException.h"
#include "rySockRUDPSession.h"
#include "ryStopWatch.h"

#include <map>
#include <utility>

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

ryString PeerText(const rySockRUDPSession& session) {
    return rySockUDP::FormatSockAddress(session.GetPeer());
}

} // namespace

// The socket is set to accept sessions before OnInit starts it.
UDTTunnelSrv::UDTTunnelSrv() {
    Log(1, "UDTTunnelSrv() %ld", long(this));
    mSocket.SetAccepting(true);
}

// When OnExit has run to its end, both lists are empty already and the calls after WaitForEnd find
// nothing to do.
UDTTunnelSrv::~UDTTunnelSrv() {
    Log(1, "~UDTTunnelSrv() %ld", long(this));
    StopLoop();
    WaitForEnd(-1);
    // The tunnels use sessions of the socket: they go first.
    EndTunnels();
    for (Waiting& waiting : mWaiting)
        mSocket.RefuseSession(waiting.session);
    mWaiting.clear();
}

void UDTTunnelSrv::SetPort(int port) {
    mSocket.SetPort(port);
}

void UDTTunnelSrv::SetBindAddress(const char* address) {
    mSocket.SetBindAddress(address);
}

// Only the key's cipher bytes reach the socket; the key's text plays no part on this side.
void UDTTunnelSrv::SetKey(const TunnelKey& key) {
    mSocket.SetKey(key.GetCipherBytes(), key.GetCipherLength());
}

void UDTTunnelSrv::SetJournal(ryJournal* journal, const char* server,
                              TunnelJournal::Context serverContext) {
    mJournal = TunnelJournal(journal, server, "udp", std::move(serverContext));
}

void UDTTunnelSrv::SetSessionLimits(int32_t total, int32_t perAddress) {
    mSocket.GetCore().SetSessionLimits(total, perAddress);
}

// Any failure to build or post the message is swallowed. The port goes as decimal text, so 8080
// becomes "8080".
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

// A table not yet taken is replaced: after two calls before the task wakes, only the second table
// is used.
void UDTTunnelSrv::ReplaceTargets(const TunnelTargets& targets) {
    {
        std::lock_guard<std::mutex> lock(mNewTargetsMutex);
        mNewTargets = std::make_unique<TunnelTargets>(targets);
    }
    mTargetsReplaced.Fire();
}

void UDTTunnelSrv::TakeNewTargets() {
    std::unique_ptr<TunnelTargets> targets;
    {
        std::lock_guard<std::mutex> lock(mNewTargetsMutex);
        targets.swap(mNewTargets);
    }
    // A second call's trigger may find its table taken with the first one.
    if (!targets)
        return;
    mTargets = std::move(*targets);
    Log(0, "UDTTunnelSrv: %d allowed target(s) from now on; %d open tunnel(s) go on",
        mTargets.GetCount(), mTunnels.GetCount());
}

// OnInit releases mOpened once, whether it opened or not. A successful Wait consumes that release,
// so it is released again for any later caller. The result is false on timeout and when OnInit
// failed.
bool UDTTunnelSrv::WaitUntilOpen(int32_t ms) {
    if (!mOpened.Wait(ms))
        return false;
    mOpened.Release();
    return !mOpenFailed;
}

// A failure is logged and kept in mOpenFailed, and mOpened is still released, so WaitUntilOpen
// never waits for a task that could not open.
bool UDTTunnelSrv::OnInit() {
    Log(1, "UDTTunnelSrv::OnInit() %ld", long(this));
    try {
        if (!mSocket.Start() || !mSocket.WaitUntilOpen(5000))
            ThrowException(-1, "Reliable-UDP socket not open", "UDTTunnelSrv::OnInit()");
        mAccepts.Watch(mSocket.GetAcceptDescriptor());
        AddClient(&mAccepts, false);
        AddClient(&mDeadline, false);
        AddClient(&mWaitingChanged, false);
        AddClient(&mTargetsReplaced, false);
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelSrv::OnInit()");
        mOpenFailed = true;
    }
    mOpened.Release();
    return !mOpenFailed;
}

void UDTTunnelSrv::OnEvent(ryEventClient& client) {
    if (&client == &mAccepts)
        AcceptSessions();
}

void UDTTunnelSrv::AcceptSessions() {
    // One wake-up may cover several sessions, so all that are ready are taken. The source is the
    // peer's IPv4 address as stored in s_addr.
    while (rySockRUDPSession* session = mSocket.AcceptSession()) {
        uint32_t source = session->GetPeer().sin_addr.s_addr;
        // Room is made before the new session is counted, so the limits compare only sessions
        // already waiting.
        MakeRoomFor(source);
        // The due time is now plus the line wait, e.g. 1000 + 10000 = 11000. Appending keeps the
        // list in due order while the wait stays the same, which ArmDeadline relies on.
        Waiting waiting{session, source, ryString(), ryStopWatch::NowMs() + mTargetLineWaitMs};
        // The line may be there already.
        if (ReadTargetLine(waiting))
            continue;
        mWaiting.push_back(waiting);
        mWaitingCount = int32_t(mWaiting.size());
        // Its bytes wake the server through the one trigger that all waiting sessions share.
        session->SetNotify([this] { mWaitingChanged.Fire(); });
        ArmDeadline();
    }
}

// The list is oldest first, so the first match is that source's oldest.
UDTTunnelSrv::WaitingList::iterator UDTTunnelSrv::OldestFrom(uint32_t source) {
    for (auto it = mWaiting.begin(); it != mWaiting.end(); ++it)
        if (it->source == source)
            return it;
    return mWaiting.end();
}

// If the new source already has 16 waiting, its own oldest goes. Otherwise nothing goes until 256
// wait in all; then the source holding most loses its oldest. E.g. with 256 waiting, A 3 and B 10
// as the largest, B's oldest is refused. Ties keep the earlier pick, because only a strictly
// larger count replaces it.
void UDTTunnelSrv::MakeRoomFor(uint32_t source) {
    std::map<uint32_t, int32_t> bySource;
    for (const Waiting& waiting : mWaiting)
        ++bySource[waiting.source];
    uint32_t evict = source;
    if (bySource[source] < kMaxWaitingPerSource) {
        if (int32_t(mWaiting.size()) < kMaxWaiting)
            return;
        for (const auto& counted : bySource)
            if (counted.second > bySource[evict])
                evict = counted.first;
    }
    auto oldest = OldestFrom(evict);
    if (oldest == mWaiting.end())
        return;
    LogLimited(mLogThrottle, ryStopWatch::NowMs(),
               "UDTTunnelSrv::OnTimer() session from %s turned away: %d sessions wait for their "
               "target already",
               PeerText(*oldest->session).GetText(), int32_t(mWaiting.size()));
    Refuse(oldest->session);
    Forget(oldest);
}

// A Read of 0 means nothing more yet: the partial line stays in waiting.line for the next call. A
// negative Read or an empty line refuses the session. A line may hold up to kMaxTargetLength
// bytes; one more byte without a newline refuses it.
bool UDTTunnelSrv::ReadTargetLine(Waiting& waiting) {
    // Byte by byte, so that what follows the line stays in the session for the tunnel.
    for (;;) {
        char c;
        int32_t got = waiting.session->Read(&c, 1);
        if (got == 0)
            return false;
        if (got < 0 || (c == '\n' && waiting.line.IsEmpty())) {
            LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                       "UDTTunnelSrv::OnTimer() Timeout kein Remotehost + Port");
            Refuse(waiting.session);
            return true;
        }
        if (c == '\n') {
            // The newline is not part of the line, and whatever follows it stays in the session
            // for the tunnel.
            StartTunnel(waiting.session, waiting.line);
            return true;
        }
        if (c == '\0') {
            LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                       "UDTTunnelSrv::OnTimer() target line from %s with a NUL byte: refused",
                       PeerText(*waiting.session).GetText());
            Refuse(waiting.session);
            return true;
        }
        if (waiting.line.GetLength() >= TunnelTargets::kMaxTargetLength) {
            LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                       "UDTTunnelSrv::OnTimer() target line longer than %d bytes: refused",
                       TunnelTargets::kMaxTargetLength);
            Refuse(waiting.session);
            return true;
        }
        waiting.line.AppendChar(c);
    }
}

// The shared trigger does not say which session fired, so every waiting one is polled. next is
// taken first because Forget erases the element it points to.
void UDTTunnelSrv::ReadWaitingLines() {
    for (auto it = mWaiting.begin(); it != mWaiting.end();) {
        auto next = std::next(it);
        if (ReadTargetLine(*it))
            Forget(it);
        it = next;
    }
}

void UDTTunnelSrv::StartTunnel(rySockRUDPSession* session, const ryString& line) {
    ryString host;
    int port = 0;
    // A refused line is journaled without a service, since no host was resolved.
    if (!mTargets.Resolve(line.GetText(), host, port)) {
        LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                   "UDTTunnelSrv::OnTimer() Tunnel to %s from %s refused: target not allowed",
                   Printable(line).GetText(), PeerText(*session).GetText());
        mJournal.Refused(JournalContext(*session, line, ryString(), 0), "target not allowed");
        Refuse(session);
        return;
    }
    Log(1, "UDTTunnelSrv::OnTimer() Tunnel to %s", line.GetText());
    // From here on the session belongs to the tunnel and no longer wakes the waiting list.
    session->SetNotify(nullptr);
    auto tunnel = std::make_unique<UDTTunnelClnt>(this);
    // No tunnel goes unrecorded.
    if (!mJournal.Opened(tunnel.get(), JournalContext(*session, line, host, port))) {
        LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                   "UDTTunnelSrv::OnTimer() tunnel to %s from %s refused: the journal cannot "
                   "be written",
                   Printable(line).GetText(), PeerText(*session).GetText());
        Refuse(session);
        return;
    }
    // Until Add, the unique_ptr owns the tunnel, so on a throw it is deleted when this function
    // returns.
    try {
        // The default of -1 becomes UDTTunnelClnt::kLingerMs there.
        tunnel->SetLinger(mLingerMs);
        tunnel->AttachSession(&mSocket, session, host.GetText(), port);
        if (!tunnel->Start())
            ThrowException(-1, "thread not started", "UDTTunnelSrv::OnTimer()");
        Log(1, "UDTTunnelSrv::OnTimer() %ld Adding %ld", long(this), long(tunnel.get()));
        mTunnels.Add(std::move(tunnel));
    } catch (ryException& e) {
        // Out of descriptors or threads: this session is turned away, the server goes on and
        // serves again once tunnels have ended.
        LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                   "UDTTunnelSrv::OnTimer() tunnel to %s from %s not started: %s",
                   Printable(line).GetText(), PeerText(*session).GetText(), e.GetText().GetText());
        // The Opened record above gets its end even though the tunnel never ran.
        mJournal.Closed(tunnel.get(), *tunnel->GetMeter(), "not started");
        Refuse(session);
    }
}

TunnelJournal::Context UDTTunnelSrv::JournalContext(const rySockRUDPSession& session,
                                                    const ryString& line, const ryString& host,
                                                    int port) {
    // The texts are copied into strings captured by value, so the context outlives the session and
    // the line.
    std::string source = PeerText(session).GetText();
    std::string target = Printable(line).GetText();
    std::string service;
    if (!host.IsEmpty())
        service = std::string(host.GetText()) + ":" + std::to_string(port);
    return [source, target, service](ryJournalRecord& record) {
        record.Add("source", source).Add("target", target);
        if (!service.empty())
            record.Add("service", service);
    };
}

void UDTTunnelSrv::JournalEnd(UDTTunnelClnt& tunnel, bool stopping) {
    mJournal.Closed(&tunnel, *tunnel.GetMeter(), TunnelJournal::EndText(tunnel, stopping));
}

void UDTTunnelSrv::Refuse(rySockRUDPSession* session) {
    mSocket.RefuseSession(session);
}

// The front may have changed, so the deadline is set again.
void UDTTunnelSrv::Forget(WaitingList::iterator it) {
    mWaiting.erase(it);
    mWaitingCount = int32_t(mWaiting.size());
    ArmDeadline();
}

// 0 is what is set when none waits. Otherwise the due time is kept at 1 ms or more: due 11000 and
// now 11005 give -5, which becomes 1, so an overdue session still fires.
void UDTTunnelSrv::ArmDeadline() {
    if (mWaiting.empty()) {
        mDeadline.SetDue(0);
        return;
    }
    // Every session waits the same time: the oldest is due first.
    int64_t left = mWaiting.front().dueMs - ryStopWatch::NowMs();
    mDeadline.SetDue(int32_t(std::max<int64_t>(left, 1)));
}

void UDTTunnelSrv::OnTrigger(ryTrigger& trigger) {
    // Reset comes before the handling, so a fire that arrives meanwhile sets the trigger again and
    // is not lost.
    trigger.Reset();
    if (&trigger == &mWaitingChanged) {
        ReadWaitingLines();
        return;
    }
    if (&trigger == &mTargetsReplaced) {
        TakeNewTargets();
        return;
    }
    // Neither of the other two, so this is mDeadline: every session due by now is refused, and
    // pop_front is used instead of Forget so that the deadline is armed once, after the loop.
    int64_t now = ryStopWatch::NowMs();
    while (!mWaiting.empty() && mWaiting.front().dueMs <= now) {
        LogLimited(mLogThrottle, ryStopWatch::NowMs(),
                   "UDTTunnelSrv::OnTimer() Timeout kein Remotehost + Port");
        Refuse(mWaiting.front().session);
        mWaiting.pop_front();
    }
    mWaitingCount = int32_t(mWaiting.size());
    ArmDeadline();
}

void UDTTunnelSrv::OnThreadTerminate(ryThread& thread) {
    // Take returns null for any thread that is not one of the tunnels. The tunnel is deleted when
    // this function returns, after it has been closed and journaled.
    std::unique_ptr<UDTTunnelClnt> tunnel = mTunnels.Take(thread);
    if (!tunnel)
        return;
    Log(1, "UDTTunnelSrv::OnThreadTerminate() Tunnel Terminated Server: %s Port: %d",
        tunnel->GetServerHost().GetText(), tunnel->GetServerPort());
    tunnel->CloseTunnel();
    JournalEnd(*tunnel, false);
    Log(1, "UDTTunnelSrv::OnThreadTerminate() %ld Removing UDTTunnelClnt %ld", long(this),
        long(tunnel.get()));
}

void UDTTunnelSrv::EndTunnels() {
    // The peers' answers to the tunnels' FINs are awaited afterwards, under one deadline.
    mTunnels.EndAll(*this, "UDTTunnelSrv::OnExit() %ld Removing UDTTunnelClnt %ld", this,
                    [this](UDTTunnelClnt& tunnel) { JournalEnd(tunnel, true); });
}

// The tunnels end first because they use sessions of the socket. Then the waiting sessions are
// refused. The socket then waits up to kCloseWaitMs for all peers' answers together, before its
// loop is stopped.
void UDTTunnelSrv::OnExit() {
    Log(1, "UDTTunnelSrv::OnExit() %ld", long(this));
    try {
        EndTunnels();
        for (Waiting& waiting : mWaiting)
            Refuse(waiting.session);
        mWaiting.clear();
        mWaitingCount = 0;
        RemoveClient(&mAccepts, false);
        RemoveClient(&mDeadline, false);
        RemoveClient(&mWaitingChanged, false);
        RemoveClient(&mTargetsReplaced, false);
        if (!mSocket.WaitUntilReleased(kCloseWaitMs))
            Log(0, "UDTTunnelSrv::OnExit() %d tunnel(s) closed without the peer's answer",
                mSocket.GetCore().GetReleasedCount());
        mSocket.StopLoop();
        mSocket.WaitForEnd(-1);
        Log(1, "UDTTunnelSrv::OnExit()");
    } catch (ryException& e) {
        LogException(1, e, "UDTTunnelSrv::OnExit()");
    }
}
