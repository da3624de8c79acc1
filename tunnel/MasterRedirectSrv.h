#pragma once
#include "RedirectSrv.h"

#include <memory>
#include <mutex>
#include <vector>

// The local port of an installation's main register: as RedirectSrv, but each connection gets
// a MasterUDTTunnelClnt, which rewrites the main register's answers that name further services
// so that the administration program reaches those through tunnels as well. The redirectors of
// those services belong to this object, one per service, and live as long as it does: the
// program keeps using the database it was told about after the connection that told it ended.
// Threads: as RedirectSrv; NestedPort from the tunnels' threads.
class MasterRedirectSrv : public RedirectSrv {
public:
    // Services one main-register tunnel may reach this way; an answer beyond passes unchanged.
    static constexpr int32_t kMaxNestedRedirectors = 64;

    MasterRedirectSrv(int port, const char* serverHost, int serverPort, const char* targetHost,
                      int targetPort, const TunnelKey& key, const ryString& sslData);
    ~MasterRedirectSrv() override;
    void OnAcceptSocket(rySockSrv& server) override;

    // The local port of a redirector to host and port over this one's tunnel server, started
    // when the first answer names that service. Raises when it cannot be had.
    int NestedPort(const ryString& host, int port);
    int32_t GetNestedCount();

private:
    struct Nested {
        ryString host;
        int port;
        std::unique_ptr<RedirectSrv> redirector;
    };

    std::mutex mNestedMutex;
    std::vector<Nested> mNested;
};
