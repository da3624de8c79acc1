/*
 * Builds what all connections share from one loaded configuration. The lockout clock is copied
 * into the password check and the tunnel grants, and only then moved into the tunnel lockout, as
 * declaration order sets.
 */
#include "RemoteServices.h"

#include "RemoteServerConfig.h"

namespace {

// The wall clock used when none is passed.
time_t SystemTime() {
    return time(nullptr);
}

} // namespace

RemoteServices::RemoteServices(const RemoteServerConfig& config, FailureLockout::Clock lockoutClock,
                               WallClock wallClock)
    : mConfig(config), mPasswords(config, lockoutClock), mFiles(config.filesFolder.GetText()),
      mWallClock(wallClock ? std::move(wallClock) : WallClock(&SystemTime)),
      mTunnelGrants(lockoutClock), mTunnelLockout(config.lockout, std::move(lockoutClock)),
      mJournal(config.journalPath.GetText(), config.journalMaxBytes, config.journalKeep) {
    mJournal.SetSync(config.journalSync);
}
