/*
 * Connects both queues to the task's own loop and forwards posts to the message queue. Execute
 * keeps the loop registered for its whole run.
 */
#include "ryTask.h"

ryTask::ryTask() {
    AddClient(&mMessages, false);
    AddClient(&mData, false);
}

ryTask::~ryTask() {
    RemoveClient(&mMessages, false);
    RemoveClient(&mData, false);
}

int32_t ryTask::PostMessage(const ryMessage& message, bool atFront) {
    return mMessages.Post(message, atFront);
}

int32_t ryTask::PostMessagePtr(ryMessage* message, bool atFront) {
    return mMessages.PostPtr(message, atFront);
}

void ryTask::PostMessages(ryList<ryMessage>& list) {
    while (ryMessage* message = list.Detach(list.GetHead()))
        mMessages.PostPtr(message);
}

void ryTask::Execute() {
    // The loop leaves the registry however Execute ends, an escaping exception included.
    struct Registration {
        ryEventLoop* loop;
        explicit Registration(ryEventLoop* l) : loop(l) { RegisterLoop(loop); }
        ~Registration() { UnregisterLoop(loop); }
    } registration(this);
    // When OnInit returns false, the loop never runs and neither exit hook is called.
    if (OnInit()) {
        Run();
        OnLoopExit();
        OnExit();
    }
}
