/*
 * Sends each message over the socket with a form feed as terminator.
 */
#include "MessageSink.h"

#include "rySockClnt.h"

void SocketMessageSink::Write(const ryMessage& message) {
    mSocket.WriteMessage(message, "\f");
}
