#pragma once

#include "PeerServer.h"
#include "RemoteServices.h"
#include "TunnelKey.h"

#include <memory>
#include <vector>

class RemoteServerConfig;
class TunnelTargets;
class UDTTunnelSrv;

// The remote server's service: on TCP (PeerServer), with TLS when configured, a
// RemoteConnection per client; and the reliable-UDP tunnel servers of the installations that
// offer tunnels and of the remote administration program, each reaching only its targets.
// Threads: as PeerServer; the connection threads share only the services; each tunnel server
// runs in a task of its own.
class RemoteServer : public PeerServer {
public:
    // config must outlive the service. keyFile and certificateFile: the TLS identity, used
    // when the configuration asks for TLS.
    RemoteServer(const RemoteServerConfig& config, const char* keyFile,
                 const char* certificateFile);
    ~RemoteServer() override;

    // Also starts the tunnel servers; raises when one cannot listen.
    void Open() override;

protected:
    void OnStopping() override;
    std::unique_ptr<PeerConnection> CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                     int32_t number) override;

private:
    // installationId: the installation whose tunnels it serves, which its journal records
    // name (0: none).
    void StartTunnelServer(const char* what, const ryString& address, int port,
                           const TunnelKey& key, const TunnelTargets& targets,
                           int32_t installationId);
    void StopTunnelServers();

    const RemoteServerConfig& mConfig;
    ryString mKeyFile;
    ryString mCertificateFile;
    RemoteServices mServices;
    std::vector<std::unique_ptr<UDTTunnelSrv>> mTunnelServers;
};
