#pragma once
#include "MasterMessageFilter.h"
#include "UDTTunnelClnt.h"

class MasterRedirectSrv;

// The tunnel of the administration program's connection to the main register: the main
// register's answers pass through a MasterMessageFilter on their way to the program, and every
// service they name (database server, VNC or terminal display, external administration) gets a
// redirector over the same tunnel server (kept by the main-register redirector, one per
// service), which the rewritten answer names instead. Only the main register's direction is
// filtered; the program's requests pass as they are.
// Threads: as UDTTunnelClnt; the filter belongs to the tunnel's task.
class MasterUDTTunnelClnt : public UDTTunnelClnt {
public:
    // owner: the main-register redirector, the parent loop and keeper of the nested
    // redirectors; it outlives the tunnel.
    explicit MasterUDTTunnelClnt(MasterRedirectSrv& owner);
    ~MasterUDTTunnelClnt() override;
    bool OnInit() override;
    void OnExit() override;

protected:
    void WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) override;
    // The filter opens redirectors: that is no work for the socket's thread.
    bool RelaysOnSocketThread() const override { return false; }

private:
    MasterRedirectSrv& mOwner;
    MasterMessageFilter mFilter;
    ryString mFiltered;
};
