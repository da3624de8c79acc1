#pragma once
#include "RedirectSrv.h"

// The local port of an installation's main register: as RedirectSrv, but each connection gets
// a MasterUDTTunnelClnt, which rewrites the main register's answers that name further services
// so that the administration program reaches those through tunnels as well.
// Threads: as RedirectSrv.
class MasterRedirectSrv : public RedirectSrv {
public:
    MasterRedirectSrv(int port, const char* serverHost, int serverPort, const char* targetHost,
                      int targetPort, const ryString& key, const ryString& sslData);
    ~MasterRedirectSrv() override;
    void OnAcceptSocket(rySockSrv& server) override;
};
