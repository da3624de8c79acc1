#pragma once

#include "FailureLockout.h"
#include "FileService.h"
#include "LoginRegistry.h"
#include "PasswordCheck.h"

#include <ctime>
#include <functional>

class RemoteServerConfig;

// What all connections of the remote server share: the configuration, the password check,
// the connected clients and the served files.
// Threads: any connection thread may use it; each part says how it is shared.
class RemoteServices {
public:
    // Seconds since 1970; tests pass a fixed one.
    using WallClock = std::function<time_t()>;

    // config must outlive the services. Null clocks: the system's.
    explicit RemoteServices(const RemoteServerConfig& config,
                            FailureLockout::Clock lockoutClock = nullptr,
                            WallClock wallClock = nullptr);

    const RemoteServerConfig& GetConfig() const { return mConfig; }
    PasswordCheck& GetPasswords() { return mPasswords; }
    LoginRegistry& GetLogins() { return mLogins; }
    const FileService& GetFiles() const { return mFiles; }
    time_t Now() const { return mWallClock(); }

private:
    const RemoteServerConfig& mConfig;
    PasswordCheck mPasswords;
    LoginRegistry mLogins;
    FileService mFiles;
    WallClock mWallClock;
};
