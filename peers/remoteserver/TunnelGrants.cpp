/*
 * Keeps a bounded list of tunnel keys issued for an ssldata, each tied to the login it was issued
 * to and to a user, and valid until an expiry time from the injected clock. Every method takes the
 * mutex. Issue, Check and GetCount first prune expired grants, while Revoke and RevokeIssuedTo
 * remove grants by ssldata or by login. Grants stay in issue order, so the front is the oldest and
 * is dropped when the list is full.
 */
#include "TunnelGrants.h"

#include "ryStopWatch.h"

#include <algorithm>
#include <openssl/crypto.h>

// A null clock falls back to ryStopWatch::NowMs. maxGrants is at least 1, and a negative lifetime
// becomes 0, so such a grant is pruned on the next call. A lifetime of 300 seconds gives 300000
// ms.
TunnelGrants::TunnelGrants(Clock clock, int32_t maxGrants, int32_t lifetimeSeconds)
    : mClock(clock ? std::move(clock) : Clock(&ryStopWatch::NowMs)),
      mMaxGrants(std::max(maxGrants, 1)),
      mLifetimeMs(int64_t(std::max(lifetimeSeconds, 0)) * 1000) {}

void TunnelGrants::Issue(const ryString& sslData, const ryString& key, int32_t loginId,
                         const ryString& user) {
    // With an empty ssldata or key nothing is issued.
    if (sslData.IsEmpty() || key.IsEmpty())
        return;
    ryMutexLocker lock(&mMutex);
    int64_t now = mClock();
    Prune(now);
    // The same pair again moves to the end with a new lifetime instead of taking a second slot.
    // Issued to another login it is a grant of its own, which ends with that login.
    mGrants.erase(std::remove_if(mGrants.begin(), mGrants.end(),
                                 [&](const Grant& grant) {
                                     return grant.loginId == loginId && grant.sslData == sslData &&
                                            KeysEqual(grant.key, key);
                                 }),
                  mGrants.end());
    // With maxGrants 2 and grants A and B held, issuing C drops A.
    if (int32_t(mGrants.size()) >= mMaxGrants) {
        Log(1, "TunnelGrants: %d keys issued, the oldest is dropped", mMaxGrants);
        mGrants.erase(mGrants.begin());
    }
    mGrants.push_back(Grant{sslData, key, now + mLifetimeMs, loginId, user});
}

bool TunnelGrants::Check(const ryString& sslData, const ryString& key, ryString* user) {
    // An empty key never matches. When several grants match, user ends up as the last match's
    // user.
    if (key.IsEmpty())
        return false;
    ryMutexLocker lock(&mMutex);
    Prune(mClock());
    // Every grant of the ssldata is compared, so the time does not tell which one matched.
    bool found = false;
    for (const Grant& grant : mGrants) {
        if (grant.sslData != sslData || !KeysEqual(grant.key, key))
            continue;
        found = true;
        if (user)
            *user = grant.user;
    }
    return found;
}

void TunnelGrants::Revoke(const ryString& sslData) {
    ryMutexLocker lock(&mMutex);
    mGrants.erase(std::remove_if(mGrants.begin(), mGrants.end(),
                                 [&](const Grant& grant) { return grant.sslData == sslData; }),
                  mGrants.end());
}

void TunnelGrants::RevokeIssuedTo(int32_t loginId) {
    // Login id 0 is never revoked here; grants issued with it end only when they expire or through
    // Revoke.
    if (loginId == 0)
        return;
    ryMutexLocker lock(&mMutex);
    mGrants.erase(std::remove_if(mGrants.begin(), mGrants.end(),
                                 [&](const Grant& grant) { return grant.loginId == loginId; }),
                  mGrants.end());
}

int32_t TunnelGrants::GetCount() {
    ryMutexLocker lock(&mMutex);
    Prune(mClock());
    return int32_t(mGrants.size());
}

// The length is compared first; the bytes are then compared in time that does not depend on where
// they differ.
bool TunnelGrants::KeysEqual(const ryString& a, const ryString& b) {
    return a.GetLength() == b.GetLength() &&
           CRYPTO_memcmp(a.GetText(), b.GetText(), size_t(a.GetLength())) == 0;
}

// Called with the mutex held; a grant whose expiry equals nowMs counts as expired.
void TunnelGrants::Prune(int64_t nowMs) {
    mGrants.erase(std::remove_if(mGrants.begin(), mGrants.end(),
                                 [nowMs](const Grant& grant) { return grant.expiresMs <= nowMs; }),
                  mGrants.end());
}
