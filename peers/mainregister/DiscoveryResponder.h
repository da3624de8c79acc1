#pragma once

#include "ryMessage.h"
#include "ryObject.h"

class MainRegisterConfig;
class rySockUDP;

// Answers discovery datagrams: one named exactly "discover" with a "discover_port" from 1 to
// 65535 gets a "discover" datagram, sent from the same socket to the sender's address at that
// port. Every datagram is read and judged on its own, so a broken one cannot spoil the next;
// anything else is dropped with a log line.
// Threads: the thread of the loop that owns the socket.
class DiscoveryResponder : public virtual ryObject {
public:
    static constexpr int32_t kMaxDatagram = 2048;

    // config must outlive the responder; masterPort is the TCP port the clients connect to.
    DiscoveryResponder(const MainRegisterConfig& config, int masterPort);

    // Reads and answers the datagrams waiting on socket (a bounded number per call).
    void Serve(rySockUDP& socket);
    // The answer to one datagram's bytes; false (with the reason) when it gets none.
    bool Answer(const ryString& datagram, ryMessage& answer, int& replyPort,
                ryString& reason) const;

private:
    const MainRegisterConfig& mConfig;
    int mMasterPort;
};
