#pragma once

#include "DiscoveryResponder.h"
#include "FileService.h"
#include "LoginCheck.h"
#include "PeerServer.h"
#include "rySockUDP.h"

#include <memory>

class MainRegisterConfig;

// The main register's service: discovery answers on UDP, and on TCP (PeerServer) a
// RegisterConnection per client.
// Threads: as PeerServer; the connection threads share only the login check and the file
// service.
class MainRegister : public PeerServer {
public:
    // config must outlive the service.
    explicit MainRegister(const MainRegisterConfig& config);
    ~MainRegister() override;

    // Binds both sockets and installs the signal handlers; raises when a socket cannot be had.
    void Open() override;
    int GetUdpPort() const { return mDiscoverySocket.GetPort(); }

    void OnReadUDPSocket(rySockUDP& socket) override;

protected:
    std::unique_ptr<PeerConnection> CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                     int32_t number) override;
    void OnStopping() override;

private:
    void ReopenDiscovery();

    const MainRegisterConfig& mConfig;
    LoginCheck mLogins;
    FileService mFiles;
    rySockUDP mDiscoverySocket;
    std::unique_ptr<DiscoveryResponder> mDiscovery;
};
