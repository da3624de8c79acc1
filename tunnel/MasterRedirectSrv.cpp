#include "MasterRedirectSrv.h"

#include "MasterUDTTunnelClnt.h"

MasterRedirectSrv::MasterRedirectSrv(int port, const char* serverHost, int serverPort,
                                     const char* targetHost, int targetPort, const ryString& key,
                                     const ryString& sslData)
    : RedirectSrv(port, serverHost, serverPort, targetHost, targetPort, key, sslData) {
    Log(1, "MasterRedirectSrv() %ld", long(this));
}

MasterRedirectSrv::~MasterRedirectSrv() {
    Log(1, "~MasterRedirectSrv() %ld", long(this));
    // The tunnels' filters use this object's virtual functions no more, but the loop must end
    // before the derived part goes.
    StopLoop();
    WaitForEnd(-1);
}

void MasterRedirectSrv::OnAcceptSocket(rySockSrv&) {
    // The nested redirectors get the key as it came, so that each decodes it exactly once.
    auto tunnel = std::make_unique<MasterUDTTunnelClnt>(this, GetKeyText());
    tunnel->SetServerVerification(GetFingerprint(), GetCAFile());
    AcceptInto(std::move(tunnel), {"MasterRedirectSrv() New socket connect from %s (%d)",
                                   "MasterRedirectSrv() %ld OnAcceptSocket() Adding %ld",
                                   "MasterRedirectSrv::OnAcceptSocket"});
}
