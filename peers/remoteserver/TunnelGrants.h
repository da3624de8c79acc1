#pragma once

#include "ryMutex.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <functional>
#include <vector>

// The tunnel keys the remote server handed out or accepted for a while: a key issued for an
// ssldata ("1004" for an installation, "L7" for login 7) lets a TLS tunnel for that ssldata in
// until it expires, as often as the client needs within that time. A key is only good for the
// ssldata it was issued for. Each key also remembers the login it was issued to, so that it
// ends with that login (RevokeIssuedTo). At most maxGrants are kept; a new one pushes out the
// oldest, so a client that asks for keys in a loop cannot grow the server.
// Threads: any connection thread may call any operation; each holds the mutex briefly.
class TunnelGrants : public virtual ryObject {
public:
    // Monotonic milliseconds, as FailureLockout::Clock; tests pass a clock they advance.
    using Clock = std::function<int64_t()>;

    static constexpr int32_t kLifetimeSeconds = 600;
    static constexpr int32_t kMaxGrants = 1000;

    // A null clock: the monotonic clock.
    explicit TunnelGrants(Clock clock = nullptr, int32_t maxGrants = kMaxGrants,
                          int32_t lifetimeSeconds = kLifetimeSeconds);

    // Records key for sslData, issued to the login loginId (0: to none) of user (the name the
    // audit journal gives the tunnels it opens), from now on for the lifetime; the same pair for
    // the same login again only starts its lifetime anew. An empty key or ssldata is never
    // recorded.
    void Issue(const ryString& sslData, const ryString& key, int32_t loginId = 0,
               const ryString& user = ryString());
    // Whether key was issued for sslData and has not expired; when it was, user (if given)
    // is set to the user it was issued to. The keys are compared in constant time.
    bool Check(const ryString& sslData, const ryString& key, ryString* user = nullptr);
    // Forgets every key of sslData, such as those for the desktop of a login that has ended.
    void Revoke(const ryString& sslData);
    // Forgets every key issued to the login loginId (not 0), whatever it opens: its owner has
    // logged out.
    void RevokeIssuedTo(int32_t loginId);
    // The keys that have not expired.
    int32_t GetCount();

    // Whether a and b hold the same bytes, in a time that depends on their lengths only.
    static bool KeysEqual(const ryString& a, const ryString& b);

private:
    struct Grant {
        ryString sslData;
        ryString key;
        int64_t expiresMs = 0;
        // The login the key was issued to; 0 for none.
        int32_t loginId = 0;
        ryString user;
    };

    // Drops the expired grants.
    void Prune(int64_t nowMs);

    Clock mClock;
    int32_t mMaxGrants;
    int64_t mLifetimeMs;
    ryMutex mMutex{"TunnelGrants::mMutex"};
    // Oldest first.
    std::vector<Grant> mGrants;
};
