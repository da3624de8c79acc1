#pragma once

#include "ryEventClient.h"
#include "ryMutex.h"
#include "rySemaphore.h"
#include "ryStopWatch.h"

// A one-shot alarm that a loop serves with OnTrigger: either fired at once from any thread or
// due after a number of milliseconds. Any thread may call its operations.
class ryTrigger : public ryEventClient {
public:
    ryTrigger();

    // ms > 0 arms the trigger (restarting its clock); otherwise disarms it.
    void SetDue(int32_t ms);
    // Marks it fired and wakes the loop at once.
    void Fire();
    void Reset();
    bool IsDue() const;
    bool IsFired() const;
    // -1 when off, else the milliseconds left (not below 0).
    int32_t TimeToDue() const;

    ryTrigger* AsTrigger() override { return this; }
    void DispatchReadable(ryEventLoop& loop) override;

private:
    mutable ryMutex mMutex;
    ryStopWatch mStopWatch;
    int32_t mDueMs = 0;
    bool mFired = false;
    rySemaphore mSemaphore;
};
