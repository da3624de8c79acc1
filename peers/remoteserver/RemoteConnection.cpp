#include "RemoteConnection.h"

#include "MessageSink.h"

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
    return mSession.Handle(request, out);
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
