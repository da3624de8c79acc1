#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class UDTTunnelClnt;

// Standard input and output carried by one tunnel, for programs that speak to a pipe rather
// than to a port (an SSH ProxyCommand). The tunnel relays a local TCP connection; the relay
// makes that connection on loopback, accepts its far end into the tunnel, and copies
// input → connection and connection → output on its own end. The end of input shuts the
// connection's writing only (the service still answers); the end of the connection, once
// every byte is written to the output, ends the relay.
//
// Both directions hold at most one buffer and wait while it is full, so a slow reader on
// either side slows the other instead of growing memory.
// Threads: one thread (the main thread) does everything.
class StdioRelay {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    // How long the loopback connection may take to reach the listen queue.
    static constexpr int kAcceptWaitMs = 5000;

    enum class Outcome { kEnded, kStopped, kOutputClosed };

    // input, output: the descriptors to relay (not owned); stop: readable ends the relay.
    StdioRelay(int input, int output, int stop);
    ~StdioRelay();
    StdioRelay(const StdioRelay&) = delete;
    StdioRelay& operator=(const StdioRelay&) = delete;

    // Connects tunnel's local socket to this relay. Before the tunnel starts; raises on
    // failure.
    void Attach(UDTTunnelClnt& tunnel);
    // Relays until the connection ended (and the output has all), a stop, or the output closed.
    Outcome Run();
    // Bytes read from the input that the connection did not take (it ended first).
    int64_t GetDropped() const { return mDropped; }

private:
    // A buffer that is filled whole and then drained.
    struct Buffer {
        std::unique_ptr<char[]> bytes{new char[kBufferSize]};
        size_t offset = 0;
        size_t length = 0;
        bool IsEmpty() const { return offset == length; }
    };

    void Poll();
    void ReadInput();
    void WriteConnection();
    void ReadConnection();
    void WriteOutput();
    // Once input ended and all of it went out: the service sees the end of the stream.
    void ShutConnectionWriting();

    int mInput;
    int mOutput;
    int mStop;
    int mConnection = -1;
    Buffer mUp;
    Buffer mDown;
    bool mInputEnded = false;
    bool mWriteShut = false;
    bool mConnectionEnded = false;
    bool mOutputClosed = false;
    bool mStopped = false;
    int64_t mDropped = 0;
    short mInputEvents = 0;
    short mConnectionEvents = 0;
    short mOutputEvents = 0;
};
