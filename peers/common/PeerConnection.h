#pragma once

#include "ryMessage.h"
#include "rySockClnt.h"
#include "ryThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// One client connection of a peer server, served on its own thread: requests framed by a form
// feed go to Handle one after another until the client closes, stays silent for the idle time,
// sends a frame longer than any request, Handle ends it, or the server stops. Whatever happens
// on it stays on it.
// Threads: the server's loop creates, starts and deletes it (after its end); everything else,
// Handle included, runs on the connection's own thread. stopping is the only thing shared
// while it runs.
class PeerConnection : public ryThread {
public:
    // Requests are short; a longer frame is not a request.
    static constexpr int32_t kMaxRequestLength = 16 * 1024;
    // How often a waiting connection looks at the stop flag.
    static constexpr int32_t kWaitSliceMs = 200;

    // name starts the log lines (a class name, static text); stopping must outlive the
    // connection; number tells connections from one address apart in the log.
    PeerConnection(const char* name, std::unique_ptr<rySockClnt> socket, int32_t number,
                   const std::atomic<bool>& stopping, int32_t idleSeconds);

    // "<address> #<number>".
    const ryString& GetPeer() const { return mPeer; }
    void Execute() override;

protected:
    // Answers one request; false when the connection is to end after it.
    virtual bool Handle(const ryMessage& request) = 0;
    // Runs on the connection's thread once the last request was handled (or the connection
    // failed), before the socket closes.
    virtual void OnEnd() {}

    rySockClnt& GetSocket() { return *mSocket; }
    const char* GetName() const { return mName; }

private:
    void Serve();
    // Waits for the next request; false when the connection idled out or the server stops.
    bool ReadRequest(ryMessage& request);

    const char* mName;
    std::unique_ptr<rySockClnt> mSocket;
    const std::atomic<bool>& mStopping;
    int32_t mIdleMs;
    ryString mPeer;
};
