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
// ssldata it was issued for. At most maxGrants are kept; a new one pushes out the oldest, so a
// client that asks for keys in a loop cannot grow the server.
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

    // Records key for sslData from now on for the lifetime; the same pair again only starts
    // its lifetime anew. An empty key or ssldata is never recorded.
    void Issue(const ryString& sslData, const ryString& key);
    // Whether key was issued for sslData and has not expired. The keys are compared in
    // constant time.
    bool Check(const ryString& sslData, const ryString& key);
    // Forgets every key of sslData, such as those of a login that has ended.
    void Revoke(const ryString& sslData);
    // The keys that have not expired.
    int32_t GetCount();

    // Whether a and b hold the same bytes, in a time that depends on their lengths only.
    static bool KeysEqual(const ryString& a, const ryString& b);

private:
    struct Grant {
        ryString sslData;
        ryString key;
        int64_t expiresMs = 0;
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
