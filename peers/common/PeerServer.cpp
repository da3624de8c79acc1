#include "PeerServer.h"

#include "PeerServerConfig.h"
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

PeerServer::PeerServer(const char* name, const PeerServerConfig& config)
    : mName(name), mConfig(config), mListener(this, config.port), mSignals(this) {}

PeerServer::~PeerServer() {
    sSignalWrite = -1;
    EndConnections();
}

void PeerServer::Open() {
    mListener.SetBindAddress(mConfig.bindAddress.GetText());
    mListener.Listen();
    InstallSignalHandlers();
}

void PeerServer::InstallSignalHandlers() {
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
        ThrowErrno("PeerServer::Open sigaction()");
}

void PeerServer::Serve() {
    Run();
    Log(0, "%s: stopping, %d connection(s) open", mName, mConnections.GetCount());
    mListener.Close();
    OnStopping();
    EndConnections();
    Log(0, "%s: stopped", mName);
}

void PeerServer::OnReadPipe(ryPipe& pipe) {
    char byte;
    pipe.Read(&byte, 1);
    StopLoop();
}

void PeerServer::OnAcceptSocket(rySockSrv& server) {
    for (;;) {
        auto socket = std::make_unique<rySockClnt>();
        try {
            if (!server.Accept(*socket, ""))
                return;
        } catch (const ryException& e) {
            // A full descriptor table ends up here; the listener stays for the next attempt.
            LogException(0, e, "%s::OnAcceptSocket", mName);
            return;
        }
        if (mConnections.GetCount() >= mConfig.maxConnections) {
            Log(0, "%s: %d connections open, %s refused", mName, mConnections.GetCount(),
                socket->GetPeerAddress().GetText());
            continue;
        }
        StartConnection(std::move(socket));
    }
}

void PeerServer::StartConnection(std::unique_ptr<rySockClnt> socket) {
    ++mConnectionCount;
    Log(1, "%s: connection #%d from %s", mName, mConnectionCount,
        socket->GetPeerAddress().GetText());
    std::unique_ptr<PeerConnection> connection =
        CreateConnection(std::move(socket), mConnectionCount);
    connection->SetEventLoop(this);
    try {
        connection->Start();
    } catch (const ryException& e) {
        LogException(0, e, "%s::StartConnection %s", mName, connection->GetPeer().GetText());
        return;
    }
    mConnections.AppendPtr(connection.release(), true);
}

void PeerServer::OnThreadTerminate(ryThread& thread) {
    mConnections.RemovePtr(static_cast<PeerConnection*>(&thread), true);
}

void PeerServer::EndConnections() {
    mStopping = true;
    mConnections.GetFirst();
    while (PeerConnection* connection = mConnections.GetNext()) {
        if (!connection->WaitForEnd(kStopWaitMs))
            Log(0, "%s: connection %s did not end, cancelled", mName,
                connection->GetPeer().GetText());
        mConnections.RemovePtr(connection, true);
    }
}
