#include "RemoteConnection.h"

#include "MessageSink.h"
#include "RemoteServices.h"
#include "TunnelJournal.h"
#include "UDTTunnelClnt.h"

namespace {

const char* const kTooManyFieldsText = "Anfrage mit zu vielen Feldern";
// Latin-1, like everything on the wire: 0xFC is the u umlaut.
const char* const kNulByteText = "Ung\xfcltiges Zeichen in der Anfrage";

} // namespace

RemoteConnection::RemoteConnection(std::unique_ptr<rySockClnt> socket, int32_t number,
                                   RemoteServices& services, const std::atomic<bool>& stopping,
                                   const PeerServerConfig& config)
    : PeerConnection("RemoteConnection", std::move(socket), number, stopping, config),
      mServices(services), mSession(services, GetSocket().GetPeerAddress(), GetPeer()) {}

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
    TunnelJournal journal(&mServices.GetJournal(), RemoteSession::kRelayServer, "tls");
    // No tunnel goes unrecorded.
    if (!journal.Opened(&tunnel, mSession.GetTunnelContext())) {
        Log(0, "RemoteConnection %s: tunnel to %s:%d refused, the journal cannot be written",
            GetPeer().GetText(), host.GetText(), port);
        GetSocket().WriteMessage(RemoteSession::TunnelUnrecorded(), "\f");
        return;
    }
    tunnel.AttachStream(TakeSocket(), host.GetText(), port, RemoteSession::TunnelAnswer(),
                        RemoteSession::TunnelFailure());
    if (!tunnel.Start()) {
        journal.Closed(&tunnel, *tunnel.GetMeter(), "not started");
        return;
    }
    // The stop flag is looked at as often as a waiting connection does.
    while (!tunnel.WaitForEnd(kWaitSliceMs)) {
        if (IsStopping()) {
            tunnel.StopLoop();
            tunnel.WaitForEnd(-1);
            break;
        }
    }
    Log(1, "RemoteConnection %s: tunnel to %s:%d ended", GetPeer().GetText(), host.GetText(), port);
    journal.Closed(&tunnel, *tunnel.GetMeter(), TunnelJournal::EndText(tunnel, IsStopping()));
}

void RemoteConnection::OnEnd() {
    mSession.End();
}

void RemoteConnection::OnRejected(Reject kind) {
    if (kind != kTooManyFields && kind != kNulByte)
        return;
    const char* text = kind == kNulByte ? kNulByteText : kTooManyFieldsText;
    ryMessage reply(ryString("error"));
    reply.SetField("text", text);
    // The frame may have been a tunnel request, whose client reads the reason from "error".
    reply.SetField("error", text);
    GetSocket().WriteMessage(reply, "\f");
}
