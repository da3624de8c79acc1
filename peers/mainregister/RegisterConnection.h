#pragma once

#include "PeerConnection.h"

class FileService;
class LoginCheck;

// One client connection of the main register: "login" requests, and after an accepted login
// "file" requests; anything else is ignored (counted as rejected).
// Threads: as PeerConnection; Handle runs on the connection's own thread.
class RegisterConnection : public PeerConnection {
public:
    // logins, files, stopping and config must outlive the connection.
    RegisterConnection(std::unique_ptr<rySockClnt> socket, int32_t number, LoginCheck& logins,
                       const FileService& files, const std::atomic<bool>& stopping,
                       const PeerServerConfig& config);

protected:
    bool IsKnown(const ryMessage& request) const override;
    bool Handle(const ryMessage& request) override;

private:
    void ServeFile(const ryMessage& request);

    LoginCheck& mLogins;
    const FileService& mFiles;
    // Files go only to a client that logged in with permission on this connection.
    bool mAuthorized = false;
};
