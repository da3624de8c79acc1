#include "PeerServer.h"

#include "PeerServerConfig.h"
#include "ryException.h"

PeerServer::PeerServer(const char* name, const PeerServerConfig& config)
    : mName(name), mConfig(config), mListener(this, config.port) {}

PeerServer::~PeerServer() {
    RemoveClient(&mStopWatch, false);
    EndConnections();
}

void PeerServer::Open() {
    mListener.SetBindAddress(mConfig.bindAddress.GetText());
    mListener.Listen();
    InstallSignalHandlers();
}

void PeerServer::InstallSignalHandlers() {
    mStopSignal = std::make_unique<ryStopSignal>();
    mStopWatch.Watch(mStopSignal->GetDescriptor());
    AddClient(&mStopWatch, false);
}

void PeerServer::Serve() {
    Run();
    Log(0, "%s: stopping, %d connection(s) open", mName, mConnections.GetCount());
    mListener.Close();
    OnStopping();
    EndConnections();
    Log(0, "%s: stopped", mName);
}

void PeerServer::OnEvent(ryEventClient& client) {
    if (&client != &mStopWatch)
        return;
    // The descriptor stays readable: the loop stops watching it before it stops.
    RemoveClient(&mStopWatch, false);
    StopLoop();
}

void PeerServer::OnAcceptSocket(rySockSrv& server) {
    for (;;) {
        auto socket = std::make_unique<rySockClnt>();
        try {
            if (!server.Accept(*socket, ""))
                return;
        } catch (const ryException& e) {
            // Any other failure of accept: a pause rather than a loop that spins on it.
            LogException(0, e, "%s::OnAcceptSocket", mName);
            server.Rest(rySockSrv::kRestMs);
            return;
        }
        if (const char* reason = RefusalOf(*socket)) {
            CountRefusal(reason, socket->GetPeerAddress());
            continue;
        }
        StartConnection(std::move(socket));
    }
}

const char* PeerServer::RefusalOf(const rySockClnt& socket) {
    if (mConnections.GetCount() >= mConfig.maxConnections)
        return "all connections in use";
    int32_t fromAddress = 0;
    mConnections.GetFirst();
    while (PeerConnection* connection = mConnections.GetNext()) {
        if (connection->GetAddress() == socket.GetPeerAddress())
            ++fromAddress;
    }
    return fromAddress >= mConfig.maxConnectionsPerAddress ? "too many from one address" : nullptr;
}

// A flood of connections must not flood the log as well: one line now and then.
void PeerServer::CountRefusal(const char* reason, const ryString& address) {
    ++mRefused;
    mLastRefusal.Format("%s (%s)", address.GetText(), reason);
    LogRefusals(false);
}

void PeerServer::LogRefusals(bool final) {
    if (mRefused == mRefusedLogged ||
        (!final && mRefusedLogged > 0 && mSinceRefusalLog.Elapsed() < kRefusalLogIntervalMs))
        return;
    Log(0, "%s: %lld connection(s) refused so far, the last %s", mName, (long long)mRefused,
        mLastRefusal.GetText());
    mRefusedLogged = mRefused;
    mSinceRefusalLog.Start();
}

void PeerServer::StartConnection(std::unique_ptr<rySockClnt> socket) {
    ++mConnectionCount;
    ryString peer = socket->GetPeerAddress();
    Log(1, "%s: connection #%d from %s", mName, mConnectionCount, peer.GetText());
    try {
        // Making the connection's thread takes descriptors too: without them the connection is
        // closed, and the listener rests before it takes the next one.
        std::unique_ptr<PeerConnection> connection =
            CreateConnection(std::move(socket), mConnectionCount);
        connection->SetEventLoop(this);
        if (!connection->Start())
            ThrowException(-1, "thread not started", "PeerServer::StartConnection");
        mConnections.AppendPtr(connection.release(), true);
    } catch (const ryException& e) {
        CountRefusal(e.GetErrorText().GetText(), peer);
        mListener.Rest(rySockSrv::kRestMs);
    }
}

void PeerServer::OnThreadTerminate(ryThread& thread) {
    mConnections.RemovePtr(static_cast<PeerConnection*>(&thread), true);
}

void PeerServer::EndConnections() {
    mStopping = true;
    LogRefusals(true);
    // Shutting every socket down first wakes each thread out of its wait for the client, so
    // that all of them end together rather than one wait after another.
    mConnections.GetFirst();
    while (PeerConnection* connection = mConnections.GetNext())
        connection->Interrupt();
    int32_t running = AwaitConnections();
    if (running == 0)
        return;
    // Deleting a running thread would pull its object and the server's members from under
    // it; the process ends instead.
    Log(0, "%s: %d connection(s) did not end within %d ms, ending the process", mName, running,
        kStopWaitMs);
    _exit(3);
}

int32_t PeerServer::AwaitConnections() {
    const int64_t deadline = ryStopWatch::NowMs() + kStopWaitMs;
    int32_t running = 0;
    mConnections.GetFirst();
    while (PeerConnection* connection = mConnections.GetNext()) {
        int64_t left = deadline - ryStopWatch::NowMs();
        if (connection->WaitForEnd(int32_t(left > 0 ? left : 0)))
            mConnections.RemovePtr(connection, true);
        else
            ++running;
    }
    return running;
}
