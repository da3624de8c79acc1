#pragma once

#include "ryQueue.h"

// A block of data for a task's data queue: a telegram or a data container. The service side
// derives its concrete types from it.
class ryDataBlock {
public:
    virtual ~ryDataBlock() = default;
    virtual bool IsContainer() const { return false; }
};

// The data queue of a task: like the message queue, without sequence numbers.
class ryDataQueue : public ryQueue<ryDataBlock> {
public:
    ryDataQueue() : ryQueue<ryDataBlock>("ryDataQueue::mMutex") {}

    // Takes ownership of block.
    void Post(ryDataBlock* block, bool atFront = false);
    // Unlinks the first block; the caller owns it.
    ryDataBlock* TakeNext();

    void DispatchReadable(ryEventLoop& loop) override;
};
