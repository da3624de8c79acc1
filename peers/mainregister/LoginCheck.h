#pragma once

#include "FailureLockout.h"
#include "ryMessage.h"
#include "ryObject.h"

class MainRegisterConfig;
struct Employee;

// Answers "login": checks employee number and PIN against the configured employees and builds
// the "login" reply. The PIN arrives scrambled (ryString::Scramble), as the client always sends
// it; a PIN in plain text is refused. Failed attempts lock the employee number for a while.
// Threads: any number of connection threads may call Answer at once; the configuration is
// read-only and the lockout locks itself.
class LoginCheck : public virtual ryObject {
public:
    // config must outlive the check. clock: see FailureLockout (null: the monotonic clock).
    explicit LoginCheck(const MainRegisterConfig& config, FailureLockout::Clock clock = nullptr);

    // Fills reply; true when PIN and permission were accepted. peer names the client in logs.
    bool Answer(const ryMessage& request, const ryString& peer, ryMessage& reply);

private:
    // Whether the request's PIN is the employee's; counts the attempt against the lockout.
    bool CheckPin(const Employee& employee, const ryMessage& request, const ryString& peer);
    void FillReply(const ryMessage& request, bool pinOk, bool permission, ryMessage& reply) const;

    const MainRegisterConfig& mConfig;
    FailureLockout mLockout;
};
