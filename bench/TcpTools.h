#pragma once

// The TCP plumbing that the measuring helpers (bench_tcpblast, bench_echo) share: addresses as
// "host:port" (or just "port"), listening, connecting and writing whole buffers. Failures end
// the program with one line on standard error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tcptools {

// The name the failure lines begin with; each program sets its own.
inline const char* gProgram = "bench";

[[noreturn]] inline void Die(const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", gProgram, what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Splits "host:port" (or "port", which means defaultHost).
inline void SplitAddress(const std::string& text, const char* defaultHost, std::string& host,
                         std::string& port) {
    size_t colon = text.rfind(':');
    host = colon == std::string::npos ? defaultHost : text.substr(0, colon);
    port = colon == std::string::npos ? text : text.substr(colon + 1);
}

// The address for a server (passive: any interface unless named) or a client (127.0.0.1
// unless named). Free it with freeaddrinfo.
inline addrinfo* Resolve(const std::string& address, bool passive) {
    std::string host, port;
    SplitAddress(address, passive ? "0.0.0.0" : "127.0.0.1", host, port);
    addrinfo hints{}, *result = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0) {
        errno = EINVAL;
        Die("bad address " + address);
    }
    return result;
}

inline void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline int Listen(const std::string& address) {
    addrinfo* a = Resolve(address, true);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0)
        Die("listen on " + address);
    freeaddrinfo(a);
    return fd;
}

inline int Connect(const std::string& address) {
    addrinfo* a = Resolve(address, false);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0)
        Die("connect to " + address);
    freeaddrinfo(a);
    return fd;
}

inline int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Accepts connections for ever, each served by serve(fd) on a thread of its own.
template <class Serve>
[[noreturn]] void AcceptForEver(int listener, Serve serve) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            Die("accept");
        }
        std::thread(serve, fd).detach();
    }
}

inline bool WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace tcptools
