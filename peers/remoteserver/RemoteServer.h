#pragma once

#include "PeerServer.h"
#include "RemoteServices.h"

#include <memory>

class RemoteServerConfig;

// The remote server's service: on TCP (PeerServer), with TLS when configured, a
// RemoteConnection per client.
// Threads: as PeerServer; the connection threads share only the services.
class RemoteServer : public PeerServer {
public:
    // config must outlive the service. keyFile and certificateFile: the TLS identity, used
    // when the configuration asks for TLS.
    RemoteServer(const RemoteServerConfig& config, const char* keyFile,
                 const char* certificateFile);
    ~RemoteServer() override;

    void Open() override;

protected:
    std::unique_ptr<PeerConnection> CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                     int32_t number) override;

private:
    const RemoteServerConfig& mConfig;
    ryString mKeyFile;
    ryString mCertificateFile;
    RemoteServices mServices;
};
