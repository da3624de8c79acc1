#pragma once

#include "ryObject.h"

#include <pthread.h>

// A named recursive lock: the thread that holds it may take it again and must release it as
// often. Any thread may call Get and Release; only the holder may call Release.
class ryMutex : public virtual ryObject {
public:
    explicit ryMutex(const char* name = "");
    ryMutex(const ryMutex&) = delete;
    ryMutex& operator=(const ryMutex&) = delete;
    ~ryMutex() override;

    // wait = true blocks until locked; false only tries. False when the mutex is busy; other
    // failures throw.
    bool Get(bool wait);
    void Release();
    const ryString& GetName() const { return mName; }

private:
    pthread_mutex_t mMutex;
    ryString mName;
};

// Holds a ryMutex for a scope. Used by one thread at a time, like the lock it holds.
class ryMutexLocker : public virtual ryObject {
public:
    // A null mutex makes a locker that holds nothing.
    explicit ryMutexLocker(ryMutex* mutex);
    ryMutexLocker(const ryMutexLocker&) = delete;
    ryMutexLocker& operator=(const ryMutexLocker&) = delete;
    ~ryMutexLocker() override;

    // Releases before the end of the scope; later calls do nothing.
    void Unlock();

private:
    ryMutex* mMutex = nullptr;
};
