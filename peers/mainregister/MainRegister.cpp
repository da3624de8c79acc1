#include "MainRegister.h"

#include "MainRegisterConfig.h"
#include "ryDirectory.h"
#include "ryException.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> sSignalWrite{-1};
std::atomic<bool> sSignalled{false};

// Signal context: one byte wakes the loop; later signals add nothing.
void OnStopSignal(int) {
    int fd = sSignalWrite.load();
    if (fd >= 0 && !sSignalled.exchange(true)) {
        char byte = 's';
        (void)!write(fd, &byte, 1);
    }
}

} // namespace

MainRegister::MainRegister(const MainRegisterConfig& config)
    : mConfig(config), mLogins(config), mFiles(config.filesFolder.GetText()),
      mListener(this, config.port), mDiscoverySocket(this, config.discoverPort), mSignals(this) {}

MainRegister::~MainRegister() {
    sSignalWrite = -1;
    EndConnections();
}

void MainRegister::Open() {
    mListener.SetBindAddress(mConfig.bindAddress.GetText());
    mListener.Listen();
    mDiscoverySocket.SetBindAddress(mConfig.discoverBindAddress.GetText());
    mDiscoverySocket.Open();
    mDiscovery = std::make_unique<DiscoveryResponder>(mConfig, mListener.GetPort());
    InstallSignalHandlers();
    if (!ryDirectory::Exists(mFiles.GetFolder().GetText()))
        Log(0, "MainRegister: files folder %s does not exist, no file can be served",
            mFiles.GetFolder().GetText());
    Log(0, "MainRegister: TCP %s:%d, discovery %s:%d, files in %s", mConfig.bindAddress.GetText(),
        mListener.GetPort(), mConfig.discoverBindAddress.GetText(), mDiscoverySocket.GetPort(),
        mFiles.GetFolder().GetText());
}

void MainRegister::InstallSignalHandlers() {
    mSignals.Create();
    sSignalled = false;
    sSignalWrite = mSignals.GetWriteDescriptor();
    struct sigaction stop {};
    stop.sa_handler = &OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGTERM, &stop, nullptr) != 0 || sigaction(SIGINT, &stop, nullptr) != 0 ||
        sigaction(SIGPIPE, &ignore, nullptr) != 0)
        ThrowErrno("MainRegister::Open sigaction()");
}

void MainRegister::Serve() {
    Run();
    Log(0, "MainRegister: stopping, %d connection(s) open", mConnections.GetCount());
    mListener.Close();
    mDiscoverySocket.Close();
    EndConnections();
    Log(0, "MainRegister: stopped");
}

void MainRegister::OnReadPipe(ryPipe& pipe) {
    char byte;
    pipe.Read(&byte, 1);
    StopLoop();
}

void MainRegister::OnAcceptSocket(rySockSrv& server) {
    for (;;) {
        auto socket = std::make_unique<rySockClnt>();
        try {
            if (!server.Accept(*socket, ""))
                return;
        } catch (const ryException& e) {
            // A full descriptor table ends up here; the listener stays for the next attempt.
            LogException(0, e, "MainRegister::OnAcceptSocket");
            return;
        }
        if (mConnections.GetCount() >= mConfig.maxConnections) {
            Log(0, "MainRegister: %d connections open, %s refused", mConnections.GetCount(),
                socket->GetPeerAddress().GetText());
            continue;
        }
        StartConnection(std::move(socket));
    }
}

void MainRegister::StartConnection(std::unique_ptr<rySockClnt> socket) {
    ++mConnectionCount;
    Log(1, "MainRegister: connection #%d from %s", mConnectionCount,
        socket->GetPeerAddress().GetText());
    auto connection = std::make_unique<RegisterConnection>(
        std::move(socket), mConnectionCount, mLogins, mFiles, mStopping, mConfig.idleSeconds);
    connection->SetEventLoop(this);
    try {
        connection->Start();
    } catch (const ryException& e) {
        LogException(0, e, "MainRegister::StartConnection %s", connection->GetPeer().GetText());
        return;
    }
    mConnections.AppendPtr(connection.release(), true);
}

void MainRegister::OnThreadTerminate(ryThread& thread) {
    mConnections.RemovePtr(static_cast<RegisterConnection*>(&thread), true);
}

void MainRegister::OnReadUDPSocket(rySockUDP& socket) {
    try {
        mDiscovery->Serve(socket);
    } catch (const ryException& e) {
        LogException(0, e, "MainRegister::OnReadUDPSocket");
    }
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

void MainRegister::EndConnections() {
    mStopping = true;
    mConnections.GetFirst();
    while (RegisterConnection* connection = mConnections.GetNext()) {
        if (!connection->WaitForEnd(kStopWaitMs))
            Log(0, "MainRegister: connection %s did not end, cancelled",
                connection->GetPeer().GetText());
        mConnections.RemovePtr(connection, true);
    }
}
