#pragma once

#include "FailureLockout.h"
#include "ryObject.h"
#include "ryString.h"

class RemoteServerConfig;
struct RemoteUser;

// Checks user name and password against the configured users. Failed attempts lock the user
// name for a while; a locked user is refused without a check.
// Threads: any number of connection threads may call Check at once; the configuration is
// read-only and the lockout locks itself.
class PasswordCheck : public virtual ryObject {
public:
    // config must outlive the check. clock: see FailureLockout (null: the monotonic clock).
    explicit PasswordCheck(const RemoteServerConfig& config, FailureLockout::Clock clock = nullptr);

    // The user when the password is right and the user not locked, else null. peer names the
    // client in logs.
    const RemoteUser* Check(const ryString& name, const ryString& password, const ryString& peer);

private:
    const RemoteServerConfig& mConfig;
    FailureLockout mLockout;
};
