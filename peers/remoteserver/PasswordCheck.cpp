#include "PasswordCheck.h"

#include "CredentialHash.h"
#include "MessageMask.h"
#include "RemoteServerConfig.h"

PasswordCheck::PasswordCheck(const RemoteServerConfig& config, FailureLockout::Clock clock)
    : mConfig(config), mLockout(config.lockout, std::move(clock)) {
    for (const RemoteUser* user : mConfig.users)
        if (!CredentialHash::IsWellFormed(user->passwordHash.GetText()))
            Log(0, "PasswordCheck: user %s has no valid PasswordHash and cannot log in",
                user->name.GetText());
}

const RemoteUser* PasswordCheck::Check(const ryString& name, const ryString& password,
                                       const ryString& peer) {
    const RemoteUser* user = mConfig.FindUser(name);
    if (!user) {
        Log(1, "PasswordCheck %s: unknown user '%s'", peer.GetText(),
            MessageMask::Printable(name, 40).GetText());
        return nullptr;
    }
    if (!mLockout.Admit(name)) {
        Log(1, "PasswordCheck %s: user %s is locked after failed attempts, refused unchecked",
            peer.GetText(), name.GetText());
        return nullptr;
    }
    bool ok = false;
    try {
        ok = CredentialHash::Verify(password, user->passwordHash.GetText());
    } catch (...) {
        // An admitted attempt must be reported, or later attempts would wait for ever.
        mLockout.Failed(name);
        throw;
    }
    if (ok) {
        mLockout.Succeeded(name);
        return user;
    }
    mLockout.Failed(name);
    Log(1, "PasswordCheck %s: wrong password for user %s%s", peer.GetText(), name.GetText(),
        mLockout.IsLocked(name) ? ", now locked" : "");
    return nullptr;
}
