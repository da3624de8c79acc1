#pragma once

#include "rySockClnt.h"
#include "ryThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class FileService;
class LoginCheck;

// One client connection, served on its own thread: "login" requests, and after an accepted
// login "file" requests, until the client closes, stays silent for idleSeconds, breaks the
// protocol, or the server stops. Whatever happens on it stays on it.
// Threads: the main loop creates, starts and deletes it (after its end); everything else runs
// on the connection's own thread. stopping is the only thing shared while it runs.
class RegisterConnection : public ryThread {
public:
    // Requests are short; a longer frame is not a request.
    static constexpr int32_t kMaxRequestLength = 16 * 1024;
    // How often a waiting connection looks at the stop flag.
    static constexpr int32_t kWaitSliceMs = 200;

    // logins, files and stopping must outlive the connection; number tells connections from
    // one address apart in the log.
    RegisterConnection(std::unique_ptr<rySockClnt> socket, int32_t number, LoginCheck& logins,
                       const FileService& files, const std::atomic<bool>& stopping,
                       int32_t idleSeconds);

    // "<address> #<number>".
    const ryString& GetPeer() const { return mPeer; }
    void Execute() override;

private:
    void Serve();
    // Waits for the next request; false when the connection idled out or the server stops.
    bool ReadRequest(ryMessage& request);
    // False when the connection is to end after this request.
    bool Handle(const ryMessage& request);
    void ServeFile(const ryMessage& request);

    std::unique_ptr<rySockClnt> mSocket;
    LoginCheck& mLogins;
    const FileService& mFiles;
    const std::atomic<bool>& mStopping;
    int32_t mIdleMs;
    ryString mPeer;
    // Files go only to a client that logged in with permission on this connection.
    bool mAuthorized = false;
};
