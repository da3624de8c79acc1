#include "RemoteConnection.h"

#include "MessageSink.h"
#include "UDTTunnelClnt.h"

namespace {

const char* const kTooManyFieldsText = "Anfrage mit zu vielen Feldern";

} // namespace

RemoteConnection::RemoteConnection(std::unique_ptr<rySockClnt> socket, int32_t number,
                                   RemoteServices& services, const std::atomic<bool>& stopping,
                                   const PeerServerConfig& config)
    : PeerConnection("RemoteConnection", std::move(socket), number, stopping, config),
      mSession(services, GetSocket().GetPeerAddress(), GetPeer()) {}

bool RemoteConnection::IsKnown(const ryMessage& request) const {
    return RemoteSession::IsKnown(request);
}

void RemoteConnection::AnswerUnknown(const ryMessage& request) {
    SocketMessageSink out(GetSocket());
    RemoteSession::RefuseUnknown(request, out);
}

bool RemoteConnection::Handle(const ryMessage& request) {
    SocketMessageSink out(GetSocket());
    if (!request.IsNamed("ssltunnel"))
        return mSession.Handle(request, out);
    ryString host;
    int port = 0;
    if (mSession.CheckTunnel(request, out, host, port))
        RelayTunnel(host, port);
    // After a tunnel, or its refusal, the connection has nothing more to say.
    return false;
}

void RemoteConnection::RelayTunnel(const ryString& host, int port) {
    UDTTunnelClnt tunnel(nullptr);
    tunnel.AttachStream(TakeSocket(), host.GetText(), port, RemoteSession::TunnelAnswer(),
                        RemoteSession::TunnelFailure());
    if (!tunnel.Start())
        return;
    // The stop flag is looked at as often as a waiting connection does.
    while (!tunnel.WaitForEnd(kWaitSliceMs)) {
        if (IsStopping()) {
            tunnel.StopLoop();
            tunnel.WaitForEnd(-1);
            break;
        }
    }
    Log(1, "RemoteConnection %s: tunnel to %s:%d ended", GetPeer().GetText(), host.GetText(), port);
}

void RemoteConnection::OnEnd() {
    mSession.End();
}

void RemoteConnection::OnRejected(Reject kind) {
    if (kind != kTooManyFields)
        return;
    ryMessage reply(ryString("error"));
    reply.SetField("text", kTooManyFieldsText);
    GetSocket().WriteMessage(reply, "\f");
}
