#pragma once

#include "FailureLockout.h"
#include "ryObject.h"
#include "ryString.h"

class RemoteServerConfig;
struct RemoteUser;

// Checks user name and password against the configured users. Failed attempts lock the user
// name for the client's address for a while, and many failures lock the address
// (AttemptLimiter); a locked attempt is refused without a check. An unknown name costs the
// same hash as a known one, so the answer's timing does not tell which names exist.
// Threads: any number of connection threads may call Check at once; the configuration is
// read-only and the lockout locks itself.
class PasswordCheck : public virtual ryObject {
public:
    // config must outlive the check. clock: see FailureLockout (null: the monotonic clock).
    explicit PasswordCheck(const RemoteServerConfig& config, FailureLockout::Clock clock = nullptr);

    // The user when the password is right and neither the user nor the address is locked,
    // else null. address is the client's IP address; peer names the client in logs. When
    // given, lockedSeconds is set to how long the name stays locked for the address after a
    // refusal (0: not locked, the password was wrong).
    const RemoteUser* Check(const ryString& name, const ryString& password, const ryString& address,
                            const ryString& peer, int32_t* lockedSeconds = nullptr);

private:
    // Whether password is the user's (null: an unknown name, never right).
    static bool Verify(const RemoteUser* user, const ryString& password);

    const RemoteServerConfig& mConfig;
    AttemptLimiter mLockout;
};
