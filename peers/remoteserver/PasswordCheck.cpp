/*
 * Checks a login against the configured users under the lockout. A locked name or address is
 * refused before any hash is computed. Otherwise the password is verified and the outcome reported
 * to the lockout as success or failure. The constructor only logs the users whose stored hash is
 * malformed.
 */
#include "PasswordCheck.h"

#include "CredentialHash.h"
#include "MessageMask.h"
#include "RemoteServerConfig.h"

#include <algorithm>

PasswordCheck::PasswordCheck(const RemoteServerConfig& config, FailureLockout::Clock clock)
    : mConfig(config), mLockout(config.lockout, std::move(clock)) {
    for (const RemoteUser* user : mConfig.users)
        if (!CredentialHash::IsWellFormed(user->passwordHash.GetText()))
            Log(0, "PasswordCheck: user %s has no valid PasswordHash and cannot log in",
                user->name.GetText());
}

const RemoteUser* PasswordCheck::Check(const ryString& name, const ryString& password,
                                       const ryString& address, const ryString& peer,
                                       int32_t* lockedSeconds) {
    // The name reaches the log only through MessageMask::Printable with a limit of 40.
    ryString shown = MessageMask::Printable(name, 40);
    if (lockedSeconds)
        *lockedSeconds = 0;
    if (!mLockout.Admit(name, address)) {
        if (lockedSeconds)
            *lockedSeconds = std::max(1, mLockout.LockedSeconds(name, address));
        Log(1,
            "PasswordCheck %s: user '%s' or the address is locked after failed attempts, "
            "refused unchecked",
            peer.GetText(), shown.GetText());
        return nullptr;
    }
    const RemoteUser* user = mConfig.FindUser(name);
    bool ok = false;
    try {
        ok = Verify(user, password);
    } catch (...) {
        // An admitted attempt must be reported, or later attempts would wait for ever.
        mLockout.Failed(name, address);
        throw;
    }
    if (ok) {
        mLockout.Succeeded(name, address);
        return user;
    }
    mLockout.Failed(name, address);
    if (lockedSeconds)
        *lockedSeconds = mLockout.LockedSeconds(name, address);
    Log(1, "PasswordCheck %s: %s '%s'%s", peer.GetText(),
        user ? "wrong password for user" : "unknown user", shown.GetText(),
        mLockout.IsLocked(name, address) ? ", now locked" : "");
    return nullptr;
}

bool PasswordCheck::Verify(const RemoteUser* user, const ryString& password) {
    if (user)
        return CredentialHash::Verify(password, user->passwordHash.GetText());
    // The dummy verification takes the place of the hash check for a name that has no user.
    CredentialHash::VerifyDummy(password);
    return false;
}
