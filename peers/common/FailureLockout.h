#pragma once

#include "ryList.h"
#include "ryString.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Limits guessing per key (an employee number): maxFailures failed attempts within
// windowSeconds lock the key for lockSeconds. Attempts on one key are checked one after
// another, so guesses sent in parallel cannot outrun the limit, while a good attempt that
// arrives beside others only waits its turn.
// Threads: any thread may call any operation. The lock (a std::mutex, because waiting for a
// key's turn needs a condition variable) is held briefly and never across a check.
class FailureLockout {
public:
    // Monotonic milliseconds; tests pass a clock they advance themselves.
    using Clock = std::function<int64_t()>;

    struct Limits {
        int32_t maxFailures = 5;
        int32_t windowSeconds = 300;
        int32_t lockSeconds = 300;
    };

    explicit FailureLockout(const Limits& limits, Clock clock = nullptr);

    // Waits while another attempt on the key is being checked. False while the key is locked:
    // the attempt must be refused unchecked. Otherwise the attempt counts as failed (possibly
    // locking the key) until the caller reports it with exactly one of Succeeded or Failed.
    bool Admit(const ryString& key);
    // The admitted attempt was good: the key's failures are forgotten and a lock is lifted.
    void Succeeded(const ryString& key);
    // The admitted attempt was bad; it has been counted already.
    void Failed(const ryString& key);
    // Counts a failure on key outside Admit, for keys whose attempts need not take turns;
    // the limit locks the key as in Admit.
    void Count(const ryString& key);
    bool IsLocked(const ryString& key);
    // The seconds (rounded up) until the key's lock ends; 0 when it is not locked.
    int32_t LockedSeconds(const ryString& key);
    // Keys with failures, a lock or an attempt being checked.
    int32_t GetTrackedCount();

private:
    struct Entry {
        ryString key;
        int32_t failures = 0;
        int64_t windowStartMs = 0;
        int64_t lockedUntilMs = 0;
        bool checking = false;
    };

    Entry* Find(const ryString& key);
    // Drops the entries whose lock, or (never locked) whose window, has run out.
    void Prune(int64_t nowMs);
    bool IsStale(const Entry& entry, int64_t nowMs) const;
    void Finish(const ryString& key, bool forget);

    Limits mLimits;
    Clock mClock;
    ryList<Entry> mEntries;
    std::mutex mMutex;
    std::condition_variable mTurn;
};

// Limits guessing per name and client address, and per address across all names. A name is
// locked only for the address that failed on it, so nobody can lock a user out from another
// place; an address that fails kSourceFactor times the per-name limit on any names within the
// window is locked for every name, so trying many names stays as slow as trying one.
// Attempts on one name from one address take turns (FailureLockout); attempts from one
// address on different names run side by side, so the address count may be passed by the
// attempts being checked at that moment, never by more.
// Threads: any thread may call any operation.
class AttemptLimiter {
public:
    static constexpr int32_t kSourceFactor = 4;

    explicit AttemptLimiter(const FailureLockout::Limits& limits,
                            FailureLockout::Clock clock = nullptr);

    // As FailureLockout::Admit for name from address; false also while the address is locked.
    bool Admit(const ryString& name, const ryString& address);
    void Succeeded(const ryString& name, const ryString& address);
    void Failed(const ryString& name, const ryString& address);
    bool IsLocked(const ryString& name, const ryString& address);
    // The seconds until name may be tried again from address; 0 when it may now.
    int32_t LockedSeconds(const ryString& name, const ryString& address);

private:
    static ryString PairKey(const ryString& name, const ryString& address);
    static FailureLockout::Limits SourceLimits(const FailureLockout::Limits& limits);

    FailureLockout mPairs;
    FailureLockout mSources;
};
