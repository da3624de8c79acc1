#pragma once

#include "FailureLockout.h"
#include "ryMessage.h"
#include "ryObject.h"

class MainRegisterConfig;
struct Employee;

// Answers "login": checks employee number and PIN against the configured employees and builds
// the "login" reply. The PIN arrives scrambled (ryString::Scramble), as the client always sends
// it; a PIN in plain text is refused. Failed attempts lock the employee number for the client's
// address for a while, and many failures lock the address (AttemptLimiter). An unknown number
// costs the same hash as a known one, so the answer's timing does not tell which numbers exist.
// Threads: any number of connection threads may call Answer at once; the configuration is
// read-only and the lockout locks itself.
class LoginCheck : public virtual ryObject {
public:
    // config must outlive the check. clock: see FailureLockout (null: the monotonic clock).
    explicit LoginCheck(const MainRegisterConfig& config, FailureLockout::Clock clock = nullptr);

    // Fills reply; true when PIN and permission were accepted. peer names the client in logs;
    // it starts with the client's IP address, which the lockout counts by.
    bool Answer(const ryMessage& request, const ryString& peer, ryMessage& reply);

private:
    // Whether the request's PIN is the employee's (null: unknown number, never right); reports
    // the admitted attempt to the lockout.
    bool CheckPin(const Employee* employee, const ryMessage& request, const ryString& address,
                  const ryString& peer);
    static ryString AddressOf(const ryString& peer);
    void FillReply(const ryMessage& request, bool pinOk, bool permission, ryMessage& reply) const;

    const MainRegisterConfig& mConfig;
    AttemptLimiter mLockout;
};
