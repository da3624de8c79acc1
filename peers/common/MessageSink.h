#pragma once

#include "ryMessage.h"

class rySockClnt;

// Where a request handler writes its replies: a connection, or a list in tests and fuzzing, so
// that request handling needs no socket.
// Threads: one thread at a time, the one that handles the request.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Raises what the destination raises (a connection: "Socket closed" and the like).
    virtual void Write(const ryMessage& message) = 0;
};

// Writes each message to a connection, followed by the form feed.
class SocketMessageSink : public MessageSink {
public:
    // socket must outlive the sink.
    explicit SocketMessageSink(rySockClnt& socket) : mSocket(socket) {}
    void Write(const ryMessage& message) override;

private:
    rySockClnt& mSocket;
};
