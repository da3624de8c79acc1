/*
 * Posting and taking data blocks is serialized by the queue's mutex; a readable queue hands itself
 * to the loop's OnDataQueue.
 */
#include "ryDataQueue.h"

#include "ryEventLoop.h"

void ryDataQueue::Post(ryDataBlock* block, bool atFront) {
    if (!block)
        return;
    ryMutexLocker locker(&mMutex);
    Enqueue(block, atFront);
}

ryDataBlock* ryDataQueue::TakeNext() {
    ryMutexLocker locker(&mMutex);
    return DequeueFirst();
}

void ryDataQueue::DispatchReadable(ryEventLoop& loop) {
    loop.OnDataQueue(*this);
}
