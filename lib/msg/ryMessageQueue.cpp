/*
 * A task's message queue: posting stamps each message with the next counter value under the queue
 * mutex and links it at the front or back, and takers unlink under the same mutex, by position or
 * by sequence number, owning what they unlink.
 */
#include "ryMessageQueue.h"

#include "ryEventLoop.h"

#include <utility>

int32_t ryMessageQueue::Post(const ryMessage& message, bool atFront) {
    return PostPtr(new ryMessage(message), atFront); // the queue owns the copy
}

int32_t ryMessageQueue::PostPtr(ryMessage* message, bool atFront) {
    if (!message)
        return 0;
    ryMutexLocker locker(&mMutex);
    // Stamped and linked under one lock, so the returned number is the one this message carries.
    message->SetSequence(++mSequence);
    Enqueue(message, atFront);
    return mSequence;
}

bool ryMessageQueue::GetNext(ryMessage& out) {
    ryMessage* first = TakeNext();
    if (!first)
        return false;
    out = *first;
    delete first;
    return true;
}

ryMessage* ryMessageQueue::TakeNext() {
    ryMutexLocker locker(&mMutex);
    return DequeueFirst();
}

// Linear scan; the caller must already hold mMutex.
ryList<ryMessage>::Item* ryMessageQueue::FindLocked(int32_t sequence) const {
    for (ryList<ryMessage>::Item* item = mItems.GetHead(); item; item = item->GetNext())
        if (item->GetMember()->GetSequence() == sequence)
            return item;
    return nullptr;
}

ryMessage* ryMessageQueue::Take(int32_t sequence) {
    ryMutexLocker locker(&mMutex);
    return mItems.Detach(FindLocked(sequence));
}

bool ryMessageQueue::Drop(int32_t sequence) {
    ryMutexLocker locker(&mMutex);
    ryList<ryMessage>::Item* item = FindLocked(sequence);
    mItems.Remove(item);
    return item != nullptr;
}

int32_t ryMessageQueue::GetCount() const {
    ryMutexLocker locker(&mMutex);
    return mSequence;
}

void ryMessageQueue::DispatchReadable(ryEventLoop& loop) {
    loop.OnMessageQueue(*this);
}
