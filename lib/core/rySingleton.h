#pragma once

#include "ryList.h"

// Base of every class with one process-wide instance. Instances are registered with
// rySingletonList, which deletes them at process exit, the newest first.
class rySingleton {
public:
    rySingleton() = default;
    rySingleton(const rySingleton&) = delete;
    rySingleton& operator=(const rySingleton&) = delete;
    virtual ~rySingleton() = default;
};

// The registry of process-wide single instances. The accessors take no lock: the program
// creates its single instances during start-up on the main thread.
class rySingletonList {
public:
    static rySingletonList* GetInstance();

    // Takes ownership; the newest instance stands first and so is destroyed first.
    void Register(rySingleton* instance) { mInstances.AppendPtr(instance, true, true); }
    int32_t GetCount() const { return mInstances.GetCount(); }

private:
    rySingletonList() = default;
    static void DeleteAtExit();

    ryList<rySingleton> mInstances;
};

// The static accessor of a single-instance class T:
//     static T* GetInstance() { return ryGetSingleton<T>(sInstance); }
template <class T>
T* ryGetSingleton(T*& instance) {
    if (!instance) {
        instance = new T(); // owned by the registry from the next line on
        rySingletonList::GetInstance()->Register(instance);
    }
    return instance;
}
