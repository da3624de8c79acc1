/*
 * Keeps a one-shot alarm's state under one mutex, so any thread may arm, fire or poll it. Fire
 * also releases a semaphore whose read descriptor the loop watches, and the loop's readiness call,
 * DispatchReadable, hands the trigger to OnTrigger.
 */
#include "ryTrigger.h"

#include "ryEventLoop.h"

ryTrigger::ryTrigger() : mMutex("ryTrigger-Mutex") {
    // Registering the semaphore's read end is what lets Fire from another thread wake the loop.
    SetEventHandle(mSemaphore.GetReadDescriptor(), ryEventHandle::kSemaphore);
}

void ryTrigger::SetDue(int32_t ms) {
    ryMutexLocker locker(&mMutex);
    mDueMs = ms > 0 ? ms : 0;
    if (mDueMs > 0)
        mStopWatch.Start();
}

void ryTrigger::Fire() {
    ryMutexLocker locker(&mMutex);
    mFired = true;
    mSemaphore.TryRelease();
}

void ryTrigger::Reset() {
    ryMutexLocker locker(&mMutex);
    mFired = false;
    mDueMs = 0;
}

bool ryTrigger::IsDue() const {
    ryMutexLocker locker(&mMutex);
    return mDueMs > 0 && !mFired && mStopWatch.Elapsed() >= mDueMs;
}

bool ryTrigger::IsFired() const {
    ryMutexLocker locker(&mMutex);
    return mFired;
}

int32_t ryTrigger::TimeToDue() const {
    ryMutexLocker locker(&mMutex);
    if (mDueMs <= 0)
        return -1;
    // With a due of 500 ms and 200 ms elapsed this gives 300; after 700 ms it is negative and 0 is
    // returned.
    int32_t left = mDueMs - mStopWatch.Elapsed();
    return left > 0 ? left : 0;
}

void ryTrigger::DispatchReadable(ryEventLoop& loop) {
    loop.OnTrigger(*this);
}
