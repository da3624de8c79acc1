#pragma once

#include "DiscoveryResponder.h"
#include "FileService.h"
#include "LoginCheck.h"
#include "RegisterConnection.h"
#include "ryEventLoop.h"
#include "ryList.h"
#include "ryPipe.h"
#include "rySockSrv.h"
#include "rySockUDP.h"

#include <atomic>
#include <memory>

class MainRegisterConfig;

// The main register's service: discovery answers on UDP, and a TCP listener whose connections
// each get a RegisterConnection thread. SIGTERM and SIGINT end Serve; the connections are then
// told to stop and awaited.
// Threads: Open, Serve and every handler run on the thread that calls Serve (the main thread);
// the connection threads share only the login check, the file service and the stop flag.
class MainRegister : public ryEventLoop {
public:
    // How long the end of Serve waits for the connection threads.
    static constexpr int32_t kStopWaitMs = 10000;

    // config must outlive the service.
    explicit MainRegister(const MainRegisterConfig& config);
    ~MainRegister() override;

    // Binds both sockets and installs the signal handlers; raises when a socket cannot be had.
    void Open();
    int GetTcpPort() const { return mListener.GetPort(); }
    int GetUdpPort() const { return mDiscoverySocket.GetPort(); }
    // Serves until SIGTERM or SIGINT, then closes the sockets and ends every connection.
    void Serve();

    void OnAcceptSocket(rySockSrv& server) override;
    void OnReadUDPSocket(rySockUDP& socket) override;
    void OnReadPipe(ryPipe& pipe) override;
    void OnThreadTerminate(ryThread& thread) override;

private:
    void InstallSignalHandlers();
    void StartConnection(std::unique_ptr<rySockClnt> socket);
    void ReopenDiscovery();
    void EndConnections();

    const MainRegisterConfig& mConfig;
    LoginCheck mLogins;
    FileService mFiles;
    rySockSrv mListener;
    rySockUDP mDiscoverySocket;
    std::unique_ptr<DiscoveryResponder> mDiscovery;
    ryPipe mSignals;
    std::atomic<bool> mStopping{false};
    int32_t mConnectionCount = 0;
    // Declared last: the threads use the members above until they are deleted.
    ryList<RegisterConnection> mConnections;
};
