#pragma once

#include "ryEventClient.h"
#include "ryList.h"
#include "ryMutex.h"
#include "rySemaphore.h"

// The common part of the queues that feed a loop: owned items under a mutex, and one
// semaphore token per queued item, so the loop serves one item per pass.
//
// Posting never blocks: when the semaphore's pipe is full, the missing token is counted and
// written later, each time the loop takes an item (it has just consumed a token, so the pipe
// has room again). Tokens in the pipe plus missed tokens always cover the queued items.
//
// Any thread may post and take.
template <class T>
class ryQueue : public ryEventClient {
public:
    explicit ryQueue(const char* mutexName) : mMutex(mutexName) {
        SetEventHandle(mSemaphore.GetReadDescriptor(), ryEventHandle::kSemaphore);
    }

    // Takes one token; false after ms without one.
    bool WaitForToken(int32_t ms) { return mSemaphore.Wait(ms); }
    int32_t GetQueuedCount() const {
        ryMutexLocker locker(&mMutex);
        return mItems.GetCount();
    }

protected:
    // Call with the mutex held, so no token exists before its item is queued.
    void Enqueue(T* item, bool atFront) {
        mItems.AppendPtr(item, true, atFront);
        if (!mSemaphore.TryRelease())
            ++mMissedTokens;
    }
    // Unlinks the first item (the caller owns it) after a consumed token. Mutex held.
    T* DequeueFirst() {
        T* item = mItems.Detach(mItems.GetHead());
        if (!item)
            return nullptr;
        if (mMissedTokens > 0 && mSemaphore.TryRelease())
            --mMissedTokens;
        return item;
    }

    mutable ryMutex mMutex;
    ryList<T> mItems;

private:
    rySemaphore mSemaphore;
    int32_t mMissedTokens = 0;
};
