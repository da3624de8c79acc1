/*
 * A UDTTunnelClnt whose writes to the local socket, toward the administration program, pass
 * through a MasterMessageFilter whose Redirect callback is the owner's NestedPort, bounded by the
 * session frame length. Writes to any other socket pass unchanged.
 */
#include "MasterUDTTunnelClnt.h"

#include "MasterRedirectSrv.h"

MasterUDTTunnelClnt::MasterUDTTunnelClnt(MasterRedirectSrv& owner)
    : UDTTunnelClnt(&owner), mOwner(owner),
      mFilter([this](const ryString& host, int port) { return mOwner.NestedPort(host, port); },
              rySockClnt::kMaxSessionFrameLength) {
    Log(1, "MasterUDTTunnelClnt() %ld", long(this));
}

MasterUDTTunnelClnt::~MasterUDTTunnelClnt() {
    Log(1, "~MasterUDTTunnelClnt() %ld", long(this));
}

bool MasterUDTTunnelClnt::OnInit() {
    Log(1, "MasterUDTTunnelClnt() %ld OnInit()", long(this));
    return UDTTunnelClnt::OnInit();
}

void MasterUDTTunnelClnt::OnExit() {
    Log(1, "MasterUDTTunnelClnt() %ld OnExit()", long(this));
    UDTTunnelClnt::OnExit();
}

void MasterUDTTunnelClnt::WriteSocket(rySockClnt& socket, const char* bytes, int32_t length) {
    if (&socket != &GetLocalSocket()) {
        UDTTunnelClnt::WriteSocket(socket, bytes, length);
        return;
    }
    // Cleared each time because Filter only appends.
    mFiltered.Clear();
    mFilter.Filter(bytes, length, mFiltered);
    // A chunk that only extends a pending message yields nothing to write.
    if (!mFiltered.IsEmpty())
        UDTTunnelClnt::WriteSocket(socket, mFiltered.GetText(), mFiltered.GetLength());
}
