#include "DiscoveryResponder.h"

#include "MainRegisterConfig.h"
#include "MessageMask.h"
#include "ryException.h"
#include "ryFrameSplitter.h"
#include "rySockUDP.h"

#include <cstring>

namespace {

const char* const kTerminator = "\f";
// Datagrams handled per wake-up, so that a flood cannot hold the loop.
const int32_t kDatagramsPerCall = 16;

} // namespace

DiscoveryResponder::DiscoveryResponder(const MainRegisterConfig& config, int masterPort)
    : mConfig(config), mMasterPort(masterPort) {}

void DiscoveryResponder::Serve(rySockUDP& socket) {
    char buffer[kMaxDatagram];
    for (int32_t i = 0; i < kDatagramsPerCall && socket.IsOpen(); ++i) {
        int32_t got = socket.ReadFrom(buffer, sizeof buffer);
        if (got <= 0)
            return;
        ryString datagram;
        datagram.Assign(buffer, got);
        ryString sender = socket.GetPeerAddress();
        int senderPort = socket.GetPeerPort();
        ryMessage answer;
        int replyPort = 0;
        ryString reason;
        if (!Answer(datagram, answer, replyPort, reason)) {
            Log(1, "DiscoveryResponder: datagram of %d bytes from %s:%d ignored: %s", got,
                sender.GetText(), senderPort, reason.GetText());
            continue;
        }
        socket.WriteMessageTo(sender.GetText(), replyPort, answer, kTerminator);
        Log(1, "DiscoveryResponder: answered %s at port %d", sender.GetText(), replyPort);
    }
}

bool DiscoveryResponder::Answer(const ryString& datagram, ryMessage& answer, int& replyPort,
                                ryString& reason) const {
    // The text up to the first terminator (or NUL) is the message; a datagram carries one.
    size_t length = strcspn(datagram.GetText(), kTerminator);
    ryString frame;
    frame.Assign(datagram.GetText(), int32_t(length));
    ryMessage request;
    ryFrameSplitter::ParseMessage(frame, kTerminator, request);
    if (!request.IsNamed("discover")) {
        reason.Format("not a discovery request: %s", MessageMask::ToText(request, 80).GetText());
        return false;
    }
    const ryString& port = request.GetField("discover_port");
    replyPort = port.IsInteger() ? port.ToInt() : 0;
    if (replyPort < 1 || replyPort > 65535) {
        reason.Format("discover_port '%s' is not a port",
                      MessageMask::Printable(port, 20).GetText());
        return false;
    }
    answer.Clear();
    answer.SetName("discover");
    answer.SetLongField("masterport", mMasterPort);
    answer.SetField("ipaddr", mConfig.ipAddr.GetText());
    answer.SetField("mask", mConfig.mask.GetText());
    answer.SetField("instid", mConfig.instId.GetText());
    answer.SetField("ipadapter", mConfig.ipAdapter.GetText());
    answer.SetField("kasse", mConfig.kasse.GetText());
    return true;
}
