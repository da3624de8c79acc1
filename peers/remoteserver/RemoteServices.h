#pragma once

#include "FailureLockout.h"
#include "FileService.h"
#include "LoginRegistry.h"
#include "PasswordCheck.h"
#include "TunnelGrants.h"
#include "ryJournal.h"

#include <ctime>
#include <functional>

class RemoteServerConfig;

// What all connections of the remote server share: the configuration, the password check,
// the connected clients, the served files, the tunnel keys handed out, the lockout of
// addresses that present wrong tunnel keys and the audit journal.
// Threads: any connection thread may use it; each part says how it is shared.
class RemoteServices {
public:
    // Seconds since 1970; tests pass a fixed one.
    using WallClock = std::function<time_t()>;

    // config must outlive the services. Null clocks: the system's. lockoutClock also times
    // the tunnel keys' expiry.
    explicit RemoteServices(const RemoteServerConfig& config,
                            FailureLockout::Clock lockoutClock = nullptr,
                            WallClock wallClock = nullptr);

    const RemoteServerConfig& GetConfig() const { return mConfig; }
    PasswordCheck& GetPasswords() { return mPasswords; }
    LoginRegistry& GetLogins() { return mLogins; }
    const FileService& GetFiles() const { return mFiles; }
    TunnelGrants& GetTunnelGrants() { return mTunnelGrants; }
    // Failed tunnel keys per client address, with the limits of [Lockout]; a locked address
    // gets no tunnel, whatever key it presents.
    FailureLockout& GetTunnelLockout() { return mTunnelLockout; }
    time_t Now() const { return mWallClock(); }
    // The audit journal ([Server] Journal): logins, tunnel grants, tunnels, refusals.
    ryJournal& GetJournal() { return mJournal; }

private:
    const RemoteServerConfig& mConfig;
    PasswordCheck mPasswords;
    LoginRegistry mLogins;
    FileService mFiles;
    WallClock mWallClock;
    TunnelGrants mTunnelGrants;
    FailureLockout mTunnelLockout;
    ryJournal mJournal;
};
