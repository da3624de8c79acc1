#pragma once

#include "ryEventClient.h"

// A counting semaphore made of a pipe, so one poll can wait on it beside sockets: each byte in
// the pipe is one token. Both ends are non-blocking and close-on-exec, so releasing never
// blocks the releasing thread and a token taken by another reader never blocks this one.
// Any thread may Release, TryRelease and Wait.
class rySemaphore : public virtual ryObject {
public:
    rySemaphore();
    rySemaphore(const rySemaphore&) = delete;
    rySemaphore& operator=(const rySemaphore&) = delete;
    ~rySemaphore() override;

    // Adds one token; throws when the byte cannot be written (the pipe is broken or full).
    void Release();
    // Adds one token; false when the pipe is full.
    bool TryRelease();
    // Takes one token; false after ms without one (ms below -1 counts as -1, infinite).
    bool Wait(int32_t ms);
    // Takes one token if one is there, without waiting.
    bool TryTake();
    void Drain();

    // The read end, kind 2: a loop reads one token before it dispatches.
    ryEventHandle GetEventHandle() const { return ryEventHandle(mRead, ryEventHandle::kSemaphore); }
    int GetReadDescriptor() const { return mRead; }

private:
    int mRead = -1;
    int mWrite = -1;
};
