#pragma once
#include "ryString.h"

#include <cstdint>
#include <functional>

class rySockClnt;
class rySockRUDPSession;

// One side of a relayed connection as TunnelRelay sees it: where bytes come from, where they
// go, and how its writing ends. The sides do the I/O and never wait; the relay decides what
// moves when.
class TunnelSide {
public:
    virtual ~TunnelSide() = default;
    // Up to size bytes that arrived: their count, 0 while none are there, -1 once the side
    // sends nothing more (its end of stream, or a failure).
    virtual int32_t Read(char* buffer, int32_t size) = 0;
    // Offers length bytes: how many the side took (fewer, even 0, while it is full; the rest
    // is offered again once it became writable), -1 when it takes nothing more.
    virtual int32_t Write(const char* bytes, int32_t length) = 0;
    // Whether bytes it took still wait inside it to be sent (a socket's write buffer): the
    // relay gives it nothing new until they left.
    virtual bool HasUnsent() const { return false; }
    // Nothing more will be written: its peer sees the end of the stream after what it took.
    virtual void ShutdownWrite() = 0;
};

// A TCP connection (a local program's, a target's, or the TLS connection to the remote
// server). Written bytes go through writer, the tunnel's one place that writes relayed bytes to
// a socket (it may rewrite them); the socket sends what it can and keeps the rest in its write
// buffer, and the side takes nothing more until that buffer is empty.
class TunnelSocketSide : public TunnelSide {
public:
    using Writer = std::function<void(rySockClnt& socket, const char* bytes, int32_t length)>;

    TunnelSocketSide(rySockClnt& socket, Writer writer);
    // Bytes that arrived before the relay began (after the remote server's answer): the first
    // reads hand them out.
    void SetStart(const ryString& bytes) { mStart = bytes; }

    int32_t Read(char* buffer, int32_t size) override;
    int32_t Write(const char* bytes, int32_t length) override;
    bool HasUnsent() const override;
    void ShutdownWrite() override;

private:
    rySockClnt& mSocket;
    Writer mWriter;
    ryString mStart;
    int32_t mStartOffset = 0;
};

// A reliable-UDP session: it takes what fits its send buffer; its FIN follows the shut writing
// once everything is acknowledged, and closes the session both ways.
class TunnelSessionSide : public TunnelSide {
public:
    explicit TunnelSessionSide(rySockRUDPSession& session) : mSession(session) {}

    int32_t Read(char* buffer, int32_t size) override;
    int32_t Write(const char* bytes, int32_t length) override;
    void ShutdownWrite() override;

private:
    rySockRUDPSession& mSession;
};

// Two descriptors of a program, read from one and written to the other (standard input and
// output). They are switched to non-blocking for the side's life and get their former flags
// back at its end; they stay open (not owned).
class TunnelStdioSide : public TunnelSide {
public:
    TunnelStdioSide(int input, int output);
    ~TunnelStdioSide() override;
    TunnelStdioSide(const TunnelStdioSide&) = delete;
    TunnelStdioSide& operator=(const TunnelStdioSide&) = delete;

    int32_t Read(char* buffer, int32_t size) override;
    int32_t Write(const char* bytes, int32_t length) override;
    // Nothing: the output ends when the program ends.
    void ShutdownWrite() override {}

    int GetInput() const { return mInput; }
    int GetOutput() const { return mOutput; }

private:
    int mInput;
    int mOutput;
    int mInputFlags;
    int mOutputFlags;
};
