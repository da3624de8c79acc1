#include "MasterUDTTunnelClnt.h"

#include "RedirectSrv.h"
#include "ryException.h"

MasterUDTTunnelClnt::MasterUDTTunnelClnt(ryEventLoop* parent, const ryString& keyText)
    : UDTTunnelClnt(parent), mKey(keyText),
      mFilter([this](const ryString& host, int port) { return Redirect(host, port); },
              rySockClnt::kMaxSessionFrameLength) {
    Log(1, "MasterUDTTunnelClnt() %ld", long(this));
}

MasterUDTTunnelClnt::~MasterUDTTunnelClnt() {
    Log(1, "~MasterUDTTunnelClnt() %ld", long(this));
    mRedirectors.clear();
}

bool MasterUDTTunnelClnt::OnInit() {
    Log(1, "MasterUDTTunnelClnt() %ld OnInit()", long(this));
    return UDTTunnelClnt::OnInit();
}

void MasterUDTTunnelClnt::OnExit() {
    Log(1, "MasterUDTTunnelClnt() %ld OnExit()", long(this));
    UDTTunnelClnt::OnExit();
    for (auto& redirector : mRedirectors)
        Log(1, "MasterUDTTunnelClnt() %ld Removing SetEventLoop for RedirectSrv %ld", long(this),
            long(redirector.get()));
}

void MasterUDTTunnelClnt::WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) {
    if (&socket != &GetLocalSocket()) {
        UDTTunnelClnt::WriteSocket(socket, bytes, length);
        return;
    }
    mFiltered.Clear();
    mFilter.Filter(bytes, length, mFiltered);
    if (!mFiltered.IsEmpty())
        UDTTunnelClnt::WriteSocket(socket, mFiltered.GetText(), mFiltered.GetLength());
}

int MasterUDTTunnelClnt::Redirect(const ryString& host, int port) {
    if (int32_t(mRedirectors.size()) >= kMaxRedirectors)
        ThrowException(-1, "Too many redirectors for one tunnel", "MasterUDTTunnelClnt::Redirect");
    auto redirector = std::make_unique<RedirectSrv>(0, GetServerHost().GetText(), GetServerPort(),
                                                    host.GetText(), port, mKey, GetSSLData());
    redirector->SetServerVerification(GetFingerprint(), GetCAFile());
    Log(1, "MasterUDTTunnelClnt() %ld Appending RedirectSrv %ld", long(this),
        long(redirector.get()));
    if (!redirector->Start())
        ThrowException(-1, "Redirector not started", "MasterUDTTunnelClnt::Redirect");
    int localPort = redirector->GetPort();
    mRedirectors.push_back(std::move(redirector));
    return localPort;
}
