#pragma once

#include "ryMessage.h"
#include "ryQueue.h"

// The message queue of a task. Every posted message is stamped with the next sequence number.
// Any thread may post; the owning task takes.
class ryMessageQueue : public ryQueue<ryMessage> {
public:
    ryMessageQueue() : ryQueue<ryMessage>("ryMessageQueue::mMutex") {}

    // Queues a copy; returns its sequence number.
    int32_t Post(const ryMessage& message, bool atFront = false);
    // Queues the message object itself, which the queue deletes later.
    int32_t PostPtr(ryMessage* message, bool atFront = false);
    // Moves the first message into out; false when the queue is empty.
    bool GetNext(ryMessage& out);
    // Unlinks the first message; the caller owns it.
    ryMessage* TakeNext();
    // Unlinks the message with that sequence number; the caller owns it.
    ryMessage* Take(int32_t sequence);
    bool Drop(int32_t sequence);
    // The sequence counter: how many messages were ever posted.
    int32_t GetCount() const;

    void DispatchReadable(ryEventLoop& loop) override;

private:
    ryList<ryMessage>::Item* FindLocked(int32_t sequence) const;

    int32_t mSequence = 0;
};
