/*
 * Tests ryMutex as a lock its holder may take again and ryMutexLocker as a scoped holder of it.
 * TakenByOtherThread probes from a new thread with a non-blocking Get and releases straight away
 * on success, so a probe leaves the lock as it found it.
 */
#include "ryMutex.h"

#include "ryException.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Tries the mutex from another thread and releases it again when that succeeded.
bool TakenByOtherThread(ryMutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        // With false, Get returns false at once instead of waiting.
        taken = mutex.Get(false);
        if (taken)
            mutex.Release();
    });
    other.join();
    return taken;
}

} // namespace

// Three Gets need three Releases; another thread can take the lock only after the third.
TEST(ryMutex, HolderMayLockAgainOthersMustWait) {
    ryMutex mutex("test::mMutex");
    ASSERT_TRUE(mutex.Get(true));
    ASSERT_TRUE(mutex.Get(true));
    ASSERT_TRUE(mutex.Get(false));
    EXPECT_FALSE(TakenByOtherThread(mutex));
    mutex.Release();
    mutex.Release();
    EXPECT_FALSE(TakenByOtherThread(mutex));
    mutex.Release();
    EXPECT_TRUE(TakenByOtherThread(mutex));
}

TEST(ryMutex, ReleaseWithoutHoldingThrowsWithTheName) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the deliberate misuse itself";
#endif
    ryMutex mutex("test::mMutex");
    try {
        mutex.Release();
        FAIL() << "no exception";
    } catch (const ryException& e) {
        // Unlocking a mutex this thread does not hold fails with EPERM, and the where text carries
        // the mutex name.
        EXPECT_EQ(e.GetCode(), EPERM);
        EXPECT_STREQ(e.GetWhere().GetText(), "ryMutex::Release pthread_mutex_unlock(test::mMutex)");
    }
}

TEST(ryMutexLocker, ReleasesOnUnlockAndAtScopeEnd) {
    ryMutex mutex;
    {
        ryMutexLocker locker(&mutex);
        EXPECT_FALSE(TakenByOtherThread(mutex));
        locker.Unlock();
        EXPECT_TRUE(TakenByOtherThread(mutex));
        // A second Unlock leaves the mutex released, and the destructor does not release it again.
        locker.Unlock();
    }
    EXPECT_TRUE(TakenByOtherThread(mutex));
    {
        ryMutexLocker locker(&mutex);
        EXPECT_FALSE(TakenByOtherThread(mutex));
    }
    EXPECT_TRUE(TakenByOtherThread(mutex));
}

TEST(ryMutexLocker, NullMutexHoldsNothing) {
    // A null mutex is accepted; Unlock on it does nothing.
    ryMutexLocker locker(nullptr);
    locker.Unlock();
}
