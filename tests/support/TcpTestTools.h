#pragma once
// Plain TCP for network tests: descriptors that close themselves, loopback connections, exact
// reads and writes with time limits, test patterns and digests, and TCP services on 127.0.0.1
// that play a program's far end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcptest {

// How long any wait for a real event may take on a loaded machine before a test calls it lost.
constexpr int32_t kPatienceMs = 30000;

// A file descriptor closed at the end of its scope.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : mFd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    int Get() const { return mFd; }
    int Release();
    void Reset(int fd = -1);

private:
    int mFd;
};

// A port on 127.0.0.1 that nothing uses at the moment, for a socket of type (SOCK_STREAM or
// SOCK_DGRAM) that a program binds later; 0 when none could be had.
int FreePort(int type);
// A TCP connection to 127.0.0.1:port (blocking); -1 when refused.
Fd ConnectTcp(int port);
bool SendAll(int fd, const void* data, size_t length);
// Reads until the end of stream or until limit bytes: what came, false on an error or time-out.
bool ReadUntilEnd(int fd, std::string& out, size_t limit = SIZE_MAX,
                  int32_t timeoutMs = kPatienceMs);
// Reads exactly length bytes.
bool ReadExactly(int fd, std::string& out, size_t length, int32_t timeoutMs = kPatienceMs);
// Waits for the end of stream: true when the peer closed (no bytes came first).
bool WaitForEnd(int fd, int32_t timeoutMs = kPatienceMs);
// Bytes that are the same for the same seed and length, and a digest of a stream of bytes.
std::string Pattern(size_t length, uint32_t seed);
class Digest {
public:
    void Add(const void* data, size_t length);
    uint64_t Value() const { return mHash; }
    uint64_t Count() const { return mCount; }

private:
    uint64_t mHash = 1469598103934665603ull;
    uint64_t mCount = 0;
};
// The process's resident memory in bytes.
int64_t ResidentBytes();

// A TCP service on 127.0.0.1: each connection is served by behaviour on a thread of its own.
class TcpTarget {
public:
    using Behaviour = std::function<void(int fd)>;
    explicit TcpTarget(Behaviour behaviour);
    ~TcpTarget();
    int Port() const { return mPort; }
    int Connections() const { return mConnections; }
    // "127.0.0.1:<port>"
    std::string Address() const;
    // Sends back what arrives until the end of stream, then closes.
    static void Echo(int fd);

private:
    void AcceptLoop();
    Behaviour mBehaviour;
    int mListener = -1;
    int mPort = 0;
    std::atomic<int> mConnections{0};
    std::atomic<bool> mStopping{false};
    std::mutex mMutex;
    std::vector<int> mOpen;
    std::vector<std::thread> mThreads;
    std::thread mAcceptor;
};

// Waits until condition holds; false after ms.
bool WaitUntil(const std::function<bool()>& condition, int32_t ms = kPatienceMs);

} // namespace tcptest
