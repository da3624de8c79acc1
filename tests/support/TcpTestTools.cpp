/*
 * Provides socket helpers for loopback tests: an owning descriptor wrapper, a free-port probe,
 * blocking connect, complete sends, and reads bounded by size and by silence. It also gives
 * reproducible byte patterns with an order-sensitive digest, a resident-memory probe and a polling
 * wait. TcpTarget listens on a kernel-chosen port, and an acceptor thread starts one thread per
 * connection that runs the given behaviour. Each connection's descriptor stays in mOpen until its
 * behaviour returns, so the destructor can shut down what is still open and join every thread.
 */
#include "TcpTestTools.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tcptest {

Fd& Fd::operator=(Fd&& other) noexcept {
    // Release empties other first, then Reset closes whatever this one held before taking over the
    // descriptor.
    Reset(other.Release());
    return *this;
}

int Fd::Release() {
    int fd = mFd;
    mFd = -1;
    return fd;
}

void Fd::Reset(int fd) {
    // A negative value means empty, so an empty Fd closes nothing.
    if (mFd >= 0)
        close(mFd);
    mFd = fd;
}

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits for fd to become readable: false after ms.
bool WaitReadable(int fd, int32_t ms) {
    // A signal that interrupts poll causes a retry, and each retry waits the full ms again. End of
    // stream and errors also count as readable, and the recv that follows reports them.
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

int FreePort(int type) {
    Fd fd(socket(AF_INET, type, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket
    // closes when fd leaves scope.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Fd ConnectTcp(int port) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = Loopback(port);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return fd;
}

bool SendAll(int fd, const void* data, size_t length) {
    const char* cursor = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the test process.
        ssize_t sent = send(fd, cursor, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send of zero bytes also ends the loop, so it cannot spin forever.
        if (sent <= 0)
            return false;
        cursor += sent;
        length -= size_t(sent);
    }
    return true;
}

bool ReadUntilEnd(int fd, std::string& out, size_t limit, int32_t timeoutMs) {
    char buffer[65536];
    while (out.size() < limit) {
        // The limit applies to each wait, so it bounds a silence between pieces and not the whole
        // read.
        if (!WaitReadable(fd, timeoutMs))
            return false;
        // The request never exceeds what is left below limit, so out ends exactly at limit. Bytes
        // are appended to whatever out already held.
        ssize_t got = recv(fd, buffer, std::min(sizeof buffer, limit - out.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, size_t(got));
    }
    return true;
}

bool ReadExactly(int fd, std::string& out, size_t length, int32_t timeoutMs) {
    out.clear();
    // ReadUntilEnd also returns true at an early end of stream. For example, length 10 with 6
    // bytes followed by a close gives true and 6 bytes, so the size check turns that into false.
    return ReadUntilEnd(fd, out, length, timeoutMs) && out.size() == length;
}

bool WaitForEnd(int fd, int32_t timeoutMs) {
    char byte;
    if (!WaitReadable(fd, timeoutMs))
        return false;
    // Zero means end of stream and a negative result is an error such as a reset, so both count as
    // ended. An arriving byte returns false.
    return recv(fd, &byte, 1, 0) <= 0;
}

std::string Pattern(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    // The seed is mixed before the loop, so neighbouring seeds start far apart; seed 0 starts at
    // state 1.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        // Each byte is the top eight bits of the state after one multiply-and-add step. So the
        // same seed and length always give the same bytes, and a shorter pattern is a prefix of a
        // longer one with the same seed.
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

void Digest::Add(const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i)
        mHash = (mHash ^ bytes[i]) * 1099511628211ull;
    mCount += length;
}

int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line holds kilobytes, such as "VmRSS:   1234 kB". stoll skips the blanks and stops
        // at " kB". Returns 0 when the line is absent.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

TcpTarget::TcpTarget(Behaviour behaviour) : mBehaviour(std::move(behaviour)) {
    mListener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(0);
    // Port 0 lets the kernel choose the port, which getsockname reads back below. EXPECT reports a
    // failure without stopping the constructor.
    EXPECT_EQ(0, bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, listen(mListener, 128));
    socklen_t length = sizeof address;
    getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    // The acceptor starts last, once the listener and mPort are set.
    mAcceptor = std::thread([this] { AcceptLoop(); });
}

TcpTarget::~TcpTarget() {
    // The flag is set before the shutdown, so the accept that then fails is taken as the signal to
    // stop instead of being retried.
    mStopping = true;
    shutdown(mListener, SHUT_RDWR);
    mAcceptor.join();
    close(mListener);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Shutting down the open connections makes behaviours blocked in recv see end of stream
        // and return, so the joins below finish. This runs under the lock, so no behaviour thread
        // can close one of these descriptors in the meantime.
        for (int fd : mOpen)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : mThreads)
        thread.join();
}

std::string TcpTarget::Address() const {
    return "127.0.0.1:" + std::to_string(mPort);
}

void TcpTarget::AcceptLoop() {
    for (;;) {
        int fd = accept(mListener, nullptr, nullptr);
        if (fd < 0) {
            if (mStopping)
                return;
            // Failures while still running are retried.
            continue;
        }
        ++mConnections;
        // The lock is held while the thread is created, so that thread's erase below cannot run
        // before fd is in mOpen.
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen.push_back(fd);
        mThreads.emplace_back([this, fd] {
            mBehaviour(fd);
            std::lock_guard<std::mutex> lock(mMutex);
            // The close comes after the erase and under the same lock, so the destructor never
            // shuts down a descriptor number that has already been closed and perhaps reused.
            mOpen.erase(std::find(mOpen.begin(), mOpen.end(), fd));
            close(fd);
        });
    }
}

void TcpTarget::Echo(int fd) {
    char buffer[65536];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Returns on end of stream, on an error or on a failed send. The descriptor is closed
        // afterwards by the thread AcceptLoop started.
        if (got <= 0 || !SendAll(fd, buffer, size_t(got)))
            return;
    }
}

bool WaitUntil(const std::function<bool()>& condition, int32_t ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the deadline, so one that already holds returns true even
    // with ms 0. Otherwise it is polled every 5 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tcptest
