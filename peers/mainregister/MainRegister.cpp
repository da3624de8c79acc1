/*
 * Runs the main register on top of PeerServer. The constructor wires up the login check and file
 * service that every RegisterConnection shares, and Open adds the UDP discovery socket and its
 * responder. The UDP handler answers datagrams and reopens the socket when it is found closed.
 */
#include "MainRegister.h"

#include "MainRegisterConfig.h"
#include "RegisterConnection.h"
#include "ryDirectory.h"
#include "ryException.h"

MainRegister::MainRegister(const MainRegisterConfig& config)
    : PeerServer("MainRegister", config), mConfig(config), mLogins(config),
      mFiles(config.filesFolder.GetText()), mDiscoverySocket(this, config.discoverPort) {}

MainRegister::~MainRegister() {
    // Ends the connection threads before mLogins and mFiles, which they use, are destroyed.
    EndConnections();
}

void MainRegister::Open() {
    PeerServer::Open();
    mDiscoverySocket.SetBindAddress(mConfig.discoverBindAddress.GetText());
    mDiscoverySocket.Open();
    // Made after the listener is bound, so that the answer carries the actual TCP port.
    mDiscovery = std::make_unique<DiscoveryResponder>(mConfig, GetTcpPort());
    if (!ryDirectory::Exists(mFiles.GetFolder().GetText()))
        Log(0, "MainRegister: files folder %s does not exist, no file can be served",
            mFiles.GetFolder().GetText());
    Log(0, "MainRegister: TCP %s:%d, discovery %s:%d, files in %s", mConfig.bindAddress.GetText(),
        GetTcpPort(), mConfig.discoverBindAddress.GetText(), mDiscoverySocket.GetPort(),
        mFiles.GetFolder().GetText());
}

std::unique_ptr<PeerConnection> MainRegister::CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                               int32_t number) {
    return std::make_unique<RegisterConnection>(std::move(socket), number, mLogins, mFiles,
                                                GetStopping(), mConfig);
}

void MainRegister::OnStopping() {
    mDiscoverySocket.Close();
}

void MainRegister::OnReadUDPSocket(rySockUDP& socket) {
    try {
        mDiscovery->Serve(socket);
    } catch (const ryException& e) {
        LogException(0, e, "MainRegister::OnReadUDPSocket");
    }
    // When the socket is left closed, it is reopened; a failure there is only logged and leaves
    // discovery off.
    if (!socket.IsOpen())
        ReopenDiscovery();
}

void MainRegister::ReopenDiscovery() {
    try {
        mDiscoverySocket.SetBindAddress(mConfig.discoverBindAddress.GetText());
        mDiscoverySocket.Open();
    } catch (const ryException& e) {
        LogException(0, e, "MainRegister::ReopenDiscovery");
    }
}
