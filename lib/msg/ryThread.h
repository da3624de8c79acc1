#pragma once

#include "ryEventClient.h"
#include "ryMutex.h"
#include "rySemaphore.h"

#include <pthread.h>

// A detached POSIX thread whose end can be awaited (WaitForEnd) or watched by a loop, which
// then calls OnThreadTerminate. A thread object can be started again after it ended.
//
// Threads: Start, SetEventLoop and SetAutoDelete belong to the owner; WaitForEnd, IsRunning and
// GetState may be called from any thread. The owner deletes the object only after the thread
// ended (or lets auto-delete do it).
class ryThread : public ryEventClient {
public:
    enum State { kNotStarted = 0, kStarting = 1, kRunning = 2, kReserved = 3, kEnded = 4 };

    ryThread();
    ~ryThread() override;

    // False when the thread is starting or running already.
    bool Start();
    // Cancels a running thread: a last resort, nothing in the normal shutdown relies on it.
    void Stop();
    // True at once unless starting or running; otherwise waits up to ms (negative: for ever)
    // for the end. Any number of callers and a watching loop may wait for the same end.
    bool WaitForEnd(int32_t ms);
    bool IsRunning() const;
    int GetState() const;

    // The loop told of the thread's end; ignored with auto-delete.
    void SetEventLoop(class ryEventLoop* loop);
    // The object deletes itself about a second after its body returned, unwatched.
    void SetAutoDelete();

    // The thread body.
    virtual void Execute() = 0;

    // The watching loop's dispatch: removes the thread from the loop, marks it ended, then
    // calls OnThreadTerminate.
    void DispatchReadable(ryEventLoop& loop) override;

private:
    static void* Entry(void* self);
    void SetState(int state);

    mutable ryMutex mMutex;
    rySemaphore mEnd;
    pthread_t mThread{};
    int mState = kNotStarted;
    bool mAutoDelete = false;
    ryEventLoop* mWatchingLoop = nullptr;
};
