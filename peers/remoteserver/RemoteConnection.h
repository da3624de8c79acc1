#pragma once

#include "PeerConnection.h"
#include "RemoteSession.h"

class RemoteServices;

// One client connection of the remote server: its requests go to a RemoteSession, its replies
// to the socket. When it ends, the client leaves the logins list.
// Threads: as PeerConnection; Handle and OnEnd run on the connection's own thread.
class RemoteConnection : public PeerConnection {
public:
    // services, stopping and config must outlive the connection.
    RemoteConnection(std::unique_ptr<rySockClnt> socket, int32_t number, RemoteServices& services,
                     const std::atomic<bool>& stopping, const PeerServerConfig& config);

protected:
    bool IsKnown(const ryMessage& request) const override;
    // The client gets its error reply; the request is counted, not logged on its own.
    void AnswerUnknown(const ryMessage& request) override;
    bool Handle(const ryMessage& request) override;
    void OnEnd() override;
    // A request with too many fields or a NUL byte gets the error reply of any bad request.
    void OnRejected(Reject kind) override;

private:
    // Serves an allowed "ssltunnel" on this thread: a tunnel connects the target, answers and
    // relays the connection's raw bytes until either side ends or the server stops.
    void RelayTunnel(const ryString& host, int port);

    RemoteServices& mServices;
    RemoteSession mSession;
};
