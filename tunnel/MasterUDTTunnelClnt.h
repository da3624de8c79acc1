#pragma once
#include "MasterMessageFilter.h"
#include "UDTTunnelClnt.h"

#include <list>
#include <memory>

class RedirectSrv;

// The tunnel of the administration program's connection to the main register: the main
// register's answers pass through a MasterMessageFilter on their way to the program, and every
// service they name (database server, VNC or terminal display, external administration) gets a
// redirector of its own over the same tunnel server, which the rewritten answer names instead.
// Only the main register's direction is filtered; the program's requests pass as they are.
// Threads: as UDTTunnelClnt; the filter and the redirectors belong to the tunnel's task.
class MasterUDTTunnelClnt : public UDTTunnelClnt {
public:
    // Redirectors one tunnel may start; an answer beyond passes unchanged.
    static constexpr int32_t kMaxRedirectors = 64;

    // keyText: the key as the main-register redirector was given it (Base64 for reliable UDP).
    MasterUDTTunnelClnt(ryEventLoop* parent, const ryString& keyText);
    ~MasterUDTTunnelClnt() override;
    bool OnInit() override;
    void OnExit() override;
    int32_t GetRedirectorCount() const { return int32_t(mRedirectors.size()); }

protected:
    void WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) override;

private:
    // A redirector to host and port through this tunnel's server: its local port.
    int Redirect(const ryString& host, int port);

    ryString mKey;
    MasterMessageFilter mFilter;
    ryString mFiltered;
    std::list<std::unique_ptr<RedirectSrv>> mRedirectors;
};
