/*
 * Wraps a POSIX mutex created as recursive, plus a scope guard over it; every failing pthread call
 * becomes a thrown error whose text names the call and the mutex. ryMutexLocker takes the lock in
 * its constructor and gives it back once, in Unlock or in its destructor.
 */
#include "ryMutex.h"

#include "ryException.h"

#include <cerrno>

namespace {

// The pthread functions return their error number instead of setting errno.
[[noreturn]] void ThrowPthreadError(int rc, const char* whereFormat, const ryString& name) {
    ryString where;
    where.Format(whereFormat, name.GetText());
    ThrowError(rc, where.GetText());
}

} // namespace

ryMutex::ryMutex(const char* name) : mName(name) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive type, so the holding thread may lock again; the attribute object is only needed
    // during init and is destroyed right after.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0)
        ThrowPthreadError(rc, "ryMutex::ryMutex pthread_mutex_init(%s)", mName);
}

ryMutex::~ryMutex() {
    pthread_mutex_destroy(&mMutex);
}

bool ryMutex::Get(bool wait) {
    // trylock gives EBUSY while another thread holds the lock, the one failure reported as false.
    int rc = wait ? pthread_mutex_lock(&mMutex) : pthread_mutex_trylock(&mMutex);
    if (rc == 0)
        return true;
    if (rc == EBUSY)
        return false;
    ThrowPthreadError(
        rc, wait ? "ryMutex::Get pthread_mutex_lock(%s)" : "ryMutex::Get pthread_mutex_trylock(%s)",
        mName);
}

void ryMutex::Release() {
    int rc = pthread_mutex_unlock(&mMutex);
    if (rc != 0)
        ThrowPthreadError(rc, "ryMutex::Release pthread_mutex_unlock(%s)", mName);
}

ryMutexLocker::ryMutexLocker(ryMutex* mutex) {
    if (!mutex)
        return;
    if (!mutex->Get(true)) {
        ryString where;
        where.Format("Cannot Get() mutex %s", mutex->GetName().GetText());
        ThrowError(EBUSY, where.GetText());
    }
    // Set only once the lock is held, so a throw leaves the locker holding nothing and Unlock a
    // no-op.
    mMutex = mutex;
}

ryMutexLocker::~ryMutexLocker() {
    try {
        Unlock();
    } catch (const ryException& e) {
        // A destructor must not throw; releasing a lock this locker took cannot fail in practice.
        LogException(e, "ryMutexLocker::~ryMutexLocker");
    }
}

void ryMutexLocker::Unlock() {
    if (!mMutex)
        return;
    // Cleared before Release, so even when Release throws, a later Unlock or the destructor does
    // not release a second time.
    ryMutex* held = mMutex;
    mMutex = nullptr;
    held->Release();
}
