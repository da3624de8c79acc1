#include "RedirectSrv.h"

#include "ryException.h"

#include <algorithm>

RedirectSrv::RedirectSrv(int port, const char* serverHost, int serverPort, const char* targetHost,
                         int targetPort, const TunnelKey& key, const ryString& sslData)
    : rySockSrv(static_cast<ryEventLoop*>(this), port), mServerHost(serverHost),
      mServerPort(serverPort), mTargetHost(targetHost), mTargetPort(targetPort), mSSLData(sslData),
      mKey(key) {
    Log(1, "RedirectSrv() %ld", long(this));
    // Only programs on this machine may use the tunnels: anyone who reaches the port reaches
    // the installation.
    SetBindAddress("127.0.0.1");
    Listen();
    AddClient(&mRetry, false);
}

RedirectSrv::~RedirectSrv() {
    Log(1, "~RedirectSrv() %ld", long(this));
    StopLoop();
    WaitForEnd(-1);
    StopTunnels();
    RemoveClient(&mRetry, false);
    // While this loop still exists: the listener leaves it (a redirector that never ran has
    // not closed it in OnExit), before the loop part of this object goes.
    Listener().Close();
}

void RedirectSrv::SetServerVerification(const ryString& fingerprint, const ryString& caFile) {
    mFingerprint = fingerprint;
    mCAFile = caFile;
}

void RedirectSrv::OnAcceptSocket(rySockSrv&) {
    AcceptInto([this] { return std::make_unique<UDTTunnelClnt>(this); },
               {"RedirectSrv::OnAcceptSocket() New socket connect from %s (%d)",
                "RedirectSrv() OnAcceptSocket() %ld Adding %ld", "RedirectSrv::OnAcceptSocket()"});
}

void RedirectSrv::AcceptInto(const TunnelMaker& make, const Names& names) {
    if (mTunnels.GetCount() >= kMaxTunnels) {
        Log(0, "%s %d tunnels open: further connections wait", names.where, kMaxTunnels);
        mFull = true;
        PauseAccepting(0);
        return;
    }
    try {
        // Inside the try: without descriptors even the tunnel's own task cannot be made.
        std::unique_ptr<UDTTunnelClnt> tunnel = make();
        tunnel->SetLinger(mLingerMs);
        tunnel->SetServerVerification(mFingerprint, mCAFile);
        tunnel->SetCancelDescriptor(GetStopDescriptor());
        tunnel->ConnectTunnel(mServerHost.GetText(), mServerPort, mTargetHost.GetText(),
                              mTargetPort, mKey, mSSLData);
        if (!Accept(tunnel->GetLocalSocket(), "")) {
            // Out of descriptors: the listener rests; the tunnel set up for nothing goes.
            if (IsResting())
                PauseAccepting(kRetryDelayMs);
            return;
        }
        Log(1, names.connected, tunnel->GetLocalSocket().GetPeerAddress().GetText(),
            mTunnels.GetCount());
        Log(1, names.adding, long(this), long(tunnel.get()));
        if (!tunnel->Start())
            return;
        CountOpened(*tunnel);
        mTunnels.Add(std::move(tunnel));
    } catch (ryException& e) {
        LogException(1, e, "%s", names.where);
        CountFailed(e.GetText());
        PauseAccepting(kRetryDelayMs);
    }
}

void RedirectSrv::PauseAccepting(int32_t ms) {
    // The connection still waits in the queue and keeps the listener readable: without a pause
    // a server that refuses at once would be asked again and again without end.
    RemoveClient(&Listener(), false);
    mRetry.SetDue(ms);
}

void RedirectSrv::ResumeAccepting() {
    mRetry.Reset();
    if (Listener().IsOpen())
        AddClient(&Listener(), false);
}

void RedirectSrv::OnTrigger(ryTrigger&) {
    ResumeAccepting();
}

void RedirectSrv::OnThreadTerminate(ryThread& thread) {
    std::unique_ptr<UDTTunnelClnt> ended = mTunnels.Take(thread);
    if (!ended)
        return;
    Log(1, "RedirectSrv() %ld OnThreadTerminate() Removing %ld", long(this), long(ended.get()));
    CountEnded(*ended);
    if (mFull) {
        mFull = false;
        ResumeAccepting();
    }
}

void RedirectSrv::OnExit() {
    Log(1, "RedirectSrv() OnExit() %ld", long(this));
    Listener().Close();
    StopTunnels();
}

void RedirectSrv::StopTunnels() {
    mTunnels.EndAll(*this, "RedirectSrv() OnExit() %ld Removing %ld", this);
    // Stopped with their redirector: they ended, whatever they had carried.
    std::lock_guard<std::mutex> lock(mCountersMutex);
    for (const auto& meter : mOpenMeters) {
        ++mClosed.ended;
        mClosed.bytesUp += meter->GetUp();
        mClosed.bytesDown += meter->GetDown();
    }
    mOpenMeters.clear();
}

void RedirectSrv::CountOpened(const UDTTunnelClnt& tunnel) {
    std::lock_guard<std::mutex> lock(mCountersMutex);
    mOpenMeters.push_back(tunnel.GetMeter());
    mFailureTold = false;
}

void RedirectSrv::CountEnded(const UDTTunnelClnt& tunnel) {
    std::shared_ptr<const TunnelMeter> meter = tunnel.GetMeter();
    // A far side that ended without sending a byte, before the local program ended: the
    // target refused (the tunnel server closes a refused session at once).
    bool refused = meter->GetDown() == 0 && tunnel.GetOutcome() == UDTTunnelClnt::Outcome::kEnded &&
                   tunnel.GetRelayEnd() != TunnelRelay::End::kLocalEnded;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mCountersMutex);
        auto it = std::find(mOpenMeters.begin(), mOpenMeters.end(), meter);
        if (it != mOpenMeters.end())
            mOpenMeters.erase(it);
        mClosed.bytesUp += meter->GetUp();
        mClosed.bytesDown += meter->GetDown();
        if (refused) {
            ++mClosed.failed;
            mClosed.lastFailure = kRefusedText;
        } else {
            ++mClosed.ended;
        }
        idle = mOpenMeters.empty();
    }
    // Outside the lock: the owner may ask for the counters at once.
    if (idle && mOnIdle)
        mOnIdle();
}

void RedirectSrv::CountFailed(const ryString& text) {
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(mCountersMutex);
        ++mClosed.failed;
        mClosed.lastFailure = text;
        // A redirector that retries every second tells its owner once, not every time.
        tell = mOpenMeters.empty() && !mFailureTold;
        mFailureTold = true;
    }
    if (tell && mOnIdle)
        mOnIdle();
}

RedirectSrv::Counters RedirectSrv::GetCounters() const {
    std::lock_guard<std::mutex> lock(mCountersMutex);
    Counters counters = mClosed;
    counters.open = int32_t(mOpenMeters.size());
    int64_t busiest = -1;
    for (const auto& meter : mOpenMeters) {
        int64_t moved = meter->GetUp() + meter->GetDown();
        counters.bytesUp += meter->GetUp();
        counters.bytesDown += meter->GetDown();
        TunnelMeter::Link link;
        if (moved > busiest && meter->GetLink(link)) {
            busiest = moved;
            counters.hasLink = true;
            counters.link = link;
        }
    }
    return counters;
}
