#include "RedirectSrv.h"

#include "ryException.h"

RedirectSrv::RedirectSrv(int port, const char* serverHost, int serverPort, const char* targetHost,
                         int targetPort, const ryString& key, const ryString& sslData)
    : rySockSrv(static_cast<ryEventLoop*>(this), port), mServerHost(serverHost),
      mServerPort(serverPort), mTargetHost(targetHost), mTargetPort(targetPort), mSSLData(sslData),
      mKeyText(key) {
    Log(1, "RedirectSrv() %ld", long(this));
    if (sslData.IsEmpty())
        mKey.DecodeBase64(key.GetText());
    else
        mKey = key;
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
    AcceptInto(std::make_unique<UDTTunnelClnt>(this),
               {"RedirectSrv::OnAcceptSocket() New socket connect from %s (%d)",
                "RedirectSrv() OnAcceptSocket() %ld Adding %ld", "RedirectSrv::OnAcceptSocket()"});
}

void RedirectSrv::AcceptInto(std::unique_ptr<UDTTunnelClnt> tunnel, const Names& names) {
    try {
        tunnel->SetServerVerification(mFingerprint, mCAFile);
        tunnel->SetCancelDescriptor(GetStopDescriptor());
        tunnel->ConnectTunnel(mServerHost.GetText(), mServerPort, mTargetHost.GetText(),
                              mTargetPort, mKey, mSSLData);
        if (!Accept(tunnel->GetLocalSocket(), ""))
            return;
        Log(1, names.connected, tunnel->GetLocalSocket().GetPeerAddress().GetText(),
            int32_t(mTunnels.size()));
        Log(1, names.adding, long(this), long(tunnel.get()));
        if (!tunnel->Start())
            return;
        mTunnels.push_back(std::move(tunnel));
        mTunnelCount = int32_t(mTunnels.size());
    } catch (ryException& e) {
        LogException(1, e, "%s", names.where);
        PauseAccepting();
    }
}

void RedirectSrv::PauseAccepting() {
    // The connection still waits in the queue and keeps the listener readable: without a pause
    // a server that refuses at once would be asked again and again without end.
    RemoveClient(&Listener(), false);
    mRetry.SetDue(kRetryDelayMs);
}

void RedirectSrv::OnTrigger(ryTrigger&) {
    mRetry.Reset();
    if (Listener().IsOpen())
        AddClient(&Listener(), false);
}

void RedirectSrv::OnThreadTerminate(ryThread& thread) {
    try {
        for (auto it = mTunnels.begin(); it != mTunnels.end(); ++it) {
            if (it->get() != &thread)
                continue;
            Log(1, "RedirectSrv() %ld OnThreadTerminate() Removing %ld", long(this),
                long(it->get()));
            mTunnels.erase(it);
            mTunnelCount = int32_t(mTunnels.size());
            return;
        }
    } catch (ryException& e) {
        LogException(1, e, "RedirectSrv::OnThreadTerminate");
    }
}

void RedirectSrv::OnExit() {
    Log(1, "RedirectSrv() OnExit() %ld", long(this));
    Listener().Close();
    StopTunnels();
}

void RedirectSrv::StopTunnels() {
    for (auto& tunnel : mTunnels) {
        Log(1, "RedirectSrv() OnExit() %ld Removing %ld", long(this), long(tunnel.get()));
        RemoveClient(tunnel.get(), false);
        tunnel->StopLoop();
    }
    for (auto& tunnel : mTunnels) {
        if (tunnel->WaitForEnd(kTunnelEndWaitMs))
            continue;
        // Still closing its session: it deletes itself once its thread has ended.
        tunnel->SetAutoDelete();
        tunnel.release();
    }
    mTunnels.clear();
    mTunnelCount = 0;
}
