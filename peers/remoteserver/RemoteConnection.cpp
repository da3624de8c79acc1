#include "RemoteConnection.h"

#include "MessageSink.h"

RemoteConnection::RemoteConnection(std::unique_ptr<rySockClnt> socket, int32_t number,
                                   RemoteServices& services, const std::atomic<bool>& stopping,
                                   int32_t idleSeconds)
    : PeerConnection("RemoteConnection", std::move(socket), number, stopping, idleSeconds),
      mSession(services, GetSocket().GetPeerAddress(), GetPeer()) {}

bool RemoteConnection::Handle(const ryMessage& request) {
    SocketMessageSink out(GetSocket());
    return mSession.Handle(request, out);
}

void RemoteConnection::OnEnd() {
    mSession.End();
}
