/*
 * Counts failed attempts per key and locks a key for a while once its failures reach the limit;
 * AttemptLimiter runs two of these counters, one keyed by name and address together and one by
 * address alone. Admit lets one attempt per key run at a time, marks it as being checked and
 * counts it as failed in advance. Succeeded or Failed must follow each admitted attempt: either
 * clears the mark and wakes the waiters, and Succeeded also drops the key's entry. Every
 * FailureLockout operation holds mMutex, and Admit, Count and GetTrackedCount first prune entries
 * whose lock or window has run out.
 */
#include "FailureLockout.h"

#include "ryStopWatch.h"

#include <algorithm>

// A null clock falls back to ryStopWatch::NowMs; negative times become 0, so a lock computed as
// now plus lockSeconds never ends before now.
FailureLockout::FailureLockout(const Limits& limits, Clock clock)
    : mLimits(limits), mClock(clock ? std::move(clock) : Clock(&ryStopWatch::NowMs)) {
    if (mLimits.maxFailures < 1)
        mLimits.maxFailures = 1;
    if (mLimits.windowSeconds < 0)
        mLimits.windowSeconds = 0;
    if (mLimits.lockSeconds < 0)
        mLimits.lockSeconds = 0;
}

bool FailureLockout::Admit(const ryString& key) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate looks the entry up again on each wake-up, since Finish may have removed it
    // meanwhile; one condition variable serves every key.
    mTurn.wait(lock, [this, &key] {
        Entry* entry = Find(key);
        return !entry || !entry->checking;
    });
    // The clock is read after the wait, so the lock test uses the time at which the attempt
    // actually runs.
    int64_t now = mClock();
    // Pruning before the lookup makes a key whose lock or window has ended start from a fresh
    // entry with no failures.
    Prune(now);
    Entry* entry = Find(key);
    // A locked key is refused without setting checking, so no Succeeded or Failed is expected for
    // it.
    if (entry && entry->lockedUntilMs > now)
        return false;
    if (!entry)
        entry = mEntries.AppendPtr(new Entry{key, 0, now, 0, false}, true)->GetMember();
    entry->checking = true;
    // The failure is counted before the check runs. With maxFailures 5, the fifth admitted attempt
    // already sets the lock; if it turns out good, Succeeded removes the entry and the lock with
    // it.
    if (++entry->failures >= mLimits.maxFailures)
        entry->lockedUntilMs = now + int64_t(mLimits.lockSeconds) * 1000;
    return true;
}

void FailureLockout::Succeeded(const ryString& key) {
    Finish(key, true);
}

void FailureLockout::Failed(const ryString& key) {
    Finish(key, false);
}

// notify_all rather than notify_one, because waiters for different keys share mTurn; the notify
// comes after the mutex is released.
void FailureLockout::Finish(const ryString& key, bool forget) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (Entry* entry = Find(key)) {
            entry->checking = false;
            if (forget)
                mEntries.RemovePtr(entry, true);
        }
    }
    mTurn.notify_all();
}

// Unlike Admit, this neither waits nor marks the entry as checking. A lock is set only when none
// is running, so failures counted during a lock do not push its end further out.
void FailureLockout::Count(const ryString& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    int64_t now = mClock();
    Prune(now);
    Entry* entry = Find(key);
    if (!entry)
        entry = mEntries.AppendPtr(new Entry{key, 0, now, 0, false}, true)->GetMember();
    if (++entry->failures >= mLimits.maxFailures && entry->lockedUntilMs <= now)
        entry->lockedUntilMs = now + int64_t(mLimits.lockSeconds) * 1000;
}

bool FailureLockout::IsLocked(const ryString& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Entry* entry = Find(key);
    // No pruning here: an entry whose lock has ended simply compares as unlocked.
    return entry && entry->lockedUntilMs > mClock();
}

int32_t FailureLockout::LockedSeconds(const ryString& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Entry* entry = Find(key);
    int64_t left = entry ? entry->lockedUntilMs - mClock() : 0;
    // Rounded up, so 1500 ms left gives (1500 + 999) / 1000 = 2 seconds, and 1 ms left gives 1.
    return left > 0 ? int32_t((left + 999) / 1000) : 0;
}

int32_t FailureLockout::GetTrackedCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    Prune(mClock());
    return mEntries.GetCount();
}

// Linear search by exact key comparison.
FailureLockout::Entry* FailureLockout::Find(const ryString& key) {
    for (Entry* entry : mEntries)
        if (entry->key == key)
            return entry;
    return nullptr;
}

bool FailureLockout::IsStale(const Entry& entry, int64_t nowMs) const {
    // An entry whose attempt is being checked is never stale, so its count and its turn survive
    // however long the check takes.
    if (entry.checking)
        return false;
    // A lock that ran out starts the count anew, however long the window.
    if (entry.lockedUntilMs != 0)
        return entry.lockedUntilMs <= nowMs;
    // The window runs from the entry's creation and does not slide: with 300 seconds, an entry
    // made at 0 ms is dropped at 300000 ms whatever its failures. A window of 0 drops every
    // unlocked entry at the next prune.
    return nowMs - entry.windowStartMs >= int64_t(mLimits.windowSeconds) * 1000;
}

void FailureLockout::Prune(int64_t nowMs) {
    mEntries.GetFirst();
    while (Entry* entry = mEntries.GetNext())
        if (IsStale(*entry, nowMs))
            mEntries.RemovePtr(entry, true);
}

AttemptLimiter::AttemptLimiter(const FailureLockout::Limits& limits, FailureLockout::Clock clock)
    : mPairs(limits, clock), mSources(SourceLimits(limits), clock) {}

// With maxFailures 5 and kSourceFactor 4, an address is locked after 20 failures on any names.
FailureLockout::Limits AttemptLimiter::SourceLimits(const FailureLockout::Limits& limits) {
    FailureLockout::Limits source = limits;
    source.maxFailures = limits.maxFailures * kSourceFactor;
    return source;
}

ryString AttemptLimiter::PairKey(const ryString& name, const ryString& address) {
    // The length first: no address and name can make the key of another pair.
    ryString key;
    key.Format("%d:%s", address.GetLength(), address.GetText());
    key.Append(name);
    return key;
}

bool AttemptLimiter::Admit(const ryString& name, const ryString& address) {
    // Thanks to short-circuiting, an attempt from a locked address never takes the pair's turn,
    // and no Succeeded or Failed may follow it.
    return !mSources.IsLocked(address) && mPairs.Admit(PairKey(name, address));
}

void AttemptLimiter::Succeeded(const ryString& name, const ryString& address) {
    // The address keeps its count: one good account must not wipe the guesses on others.
    mPairs.Succeeded(PairKey(name, address));
}

void AttemptLimiter::Failed(const ryString& name, const ryString& address) {
    mPairs.Failed(PairKey(name, address));
    // The address count grows only when a failure is reported, not at Admit, so attempts still
    // being checked are not yet in it.
    mSources.Count(address);
}

bool AttemptLimiter::IsLocked(const ryString& name, const ryString& address) {
    return mSources.IsLocked(address) || mPairs.IsLocked(PairKey(name, address));
}

int32_t AttemptLimiter::LockedSeconds(const ryString& name, const ryString& address) {
    // The later of the two locks decides how long the caller must wait.
    return std::max(mSources.LockedSeconds(address), mPairs.LockedSeconds(PairKey(name, address)));
}
