#pragma once

#include "PeerConnection.h"
#include "ryDescriptorClient.h"
#include "ryEventLoop.h"
#include "ryList.h"
#include "rySockSrv.h"
#include "ryStopSignal.h"
#include "ryStopWatch.h"

#include <atomic>
#include <memory>

class PeerServerConfig;

// The frame of a peer server: a TCP listener whose connections each get a PeerConnection
// thread (at most MaxConnections at once, MaxConnectionsPerAddress from one address), and
// SIGTERM and SIGINT to end Serve; the connections' sockets are then shut down and all of them
// awaited under one deadline. The derived server makes the connections
// and may add sockets of its own to the loop.
// Threads: Open, Serve and every handler run on the thread that calls Serve (the main thread);
// the connection threads share only what the derived server hands them and the stop flag.
class PeerServer : public ryEventLoop {
public:
    // How long the end of Serve waits for all connection threads together.
    static constexpr int32_t kStopWaitMs = 10000;
    // Refused connections go to the log as one summary line at most this often.
    static constexpr int32_t kRefusalLogIntervalMs = 5000;

    // name starts the log lines (a class name, static text); config must outlive the server.
    PeerServer(const char* name, const PeerServerConfig& config);
    ~PeerServer() override;

    // Binds the listener and installs the signal handlers; raises when the port cannot be had.
    virtual void Open();
    int GetTcpPort() const { return mListener.GetPort(); }
    // Serves until SIGTERM or SIGINT, then closes the sockets and ends every connection.
    void Serve();

    void OnAcceptSocket(rySockSrv& server) override;
    void OnEvent(ryEventClient& client) override;
    void OnThreadTerminate(ryThread& thread) override;

protected:
    // A connection thread for an accepted socket, not started yet.
    virtual std::unique_ptr<PeerConnection> CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                             int32_t number) = 0;
    // Runs when Serve ends, before the connections are ended: closes the server's own sockets.
    virtual void OnStopping() {}
    // Tells every connection to stop, shuts their sockets down and waits for them. A thread
    // that outlives the wait is never deleted: the process ends without it. A derived server
    // whose members the connections use calls it in its own destructor, before those members
    // go.
    void EndConnections();

    rySockSrv& GetListener() { return mListener; }
    const std::atomic<bool>& GetStopping() const { return mStopping; }
    const char* GetName() const { return mName; }

private:
    void InstallSignalHandlers();
    void StartConnection(std::unique_ptr<rySockClnt> socket);
    // Why the connection cannot have a slot, or null when it can.
    const char* RefusalOf(const rySockClnt& socket);
    void CountRefusal(const char* reason, const ryString& address);
    void LogRefusals(bool final);
    // Waits for every connection thread under one deadline and deletes those that ended;
    // the count of those still running.
    int32_t AwaitConnections();

    const char* mName;
    const PeerServerConfig& mConfig;
    rySockSrv mListener;
    // Made by Open: the handlers are the server's from then on.
    std::unique_ptr<ryStopSignal> mStopSignal;
    ryDescriptorClient mStopWatch;
    std::atomic<bool> mStopping{false};
    int32_t mConnectionCount = 0;
    int64_t mRefused = 0;
    int64_t mRefusedLogged = 0;
    ryString mLastRefusal;
    ryStopWatch mSinceRefusalLog;
    // Declared last: the threads use the members above until they are deleted.
    ryList<PeerConnection> mConnections;
};
