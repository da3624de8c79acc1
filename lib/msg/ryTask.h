#pragma once

#include "ryDataQueue.h"
#include "ryEventLoop.h"
#include "ryMessageQueue.h"
#include "ryThread.h"

// A thread that runs its own event loop and owns a message queue and a data queue. Other
// threads post messages; the task handles them one per pass in OnMessage, on its own thread.
// Stop it with StopLoop followed by WaitForEnd, then delete it.
class ryTask : public ryThread, public ryEventLoop {
public:
    ryTask();
    ~ryTask() override;

    // Any thread. Queues a copy; returns its sequence number.
    int32_t PostMessage(const ryMessage& message, bool atFront = false);
    // Any thread. The queue takes the message object itself.
    int32_t PostMessagePtr(ryMessage* message, bool atFront = false);
    // Any thread. Moves every message of list into the queue, in order.
    void PostMessages(ryList<ryMessage>& list);

    // Direct queue access for a task that reads its queue outside the loop.
    bool GetMessage(ryMessage& out) { return mMessages.GetNext(out); }
    ryMessage* TakeMessage(int32_t sequence) { return mMessages.Take(sequence); }
    bool DropMessage(int32_t sequence) { return mMessages.Drop(sequence); }
    // Consumes one token.
    bool WaitForMessage(int32_t ms) { return mMessages.WaitForToken(ms); }

    void PostData(ryDataBlock* block, bool atFront = false) { mData.Post(block, atFront); }
    ryDataBlock* TakeData() { return mData.TakeNext(); }
    bool WaitForData(int32_t ms) { return mData.WaitForToken(ms); }

    ryMessageQueue& GetMessageQueue() { return mMessages; }

    void Execute() override;
    virtual bool OnInit() { return true; }
    virtual void OnExit() {}
    virtual void OnLoopExit() {}

private:
    ryMessageQueue mMessages;
    ryDataQueue mData;
};
