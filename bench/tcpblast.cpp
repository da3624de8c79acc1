// Bulk TCP throughput: a source sends bytes as fast as the path takes them, a sink counts them
// and answers each read with its count so far. Used by bench/tunnels.sh to measure
// direct TCP, relays and tunnels with the same two ends; without arguments it measures direct
// TCP on loopback itself.
//
//   bench_tcpblast sink [ADDR:]PORT              port 0: any free one; prints "port N"
//   bench_tcpblast source HOST:PORT BYTES [SECONDS]
//       sends BYTES (or for SECONDS, whichever ends first), waits until the sink has counted
//       all of it, then closes; prints "bytes=N seconds=S MiB/s=R MB/s=R" on stdout.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "TcpTools.h"

namespace {

using namespace tcptools;

const size_t kChunk = 256 * 1024;

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Answers every read with the byte count so far (8 bytes, big-endian), until EOF. The source
// waits for the count of everything it sent before it closes: a path that cannot carry bytes
// back after a half close (the reliable-UDP session) is measured the same way as TCP.
void ServeSink(int fd) {
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    double start = 0;
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (total == 0)
            start = Now();
        total += uint64_t(n);
        unsigned char ack[8];
        for (int i = 0; i < 8; ++i)
            ack[i] = static_cast<unsigned char>(total >> (56 - 8 * i));
        if (!WriteAll(fd, ack, sizeof ack))
            break;
    }
    double seconds = total ? Now() - start : 0;
    close(fd);
    fprintf(stderr, "sink: received %llu bytes in %.3f s\n", (unsigned long long)total, seconds);
}

int Sink(const std::string& address) {
    int listener = Listen(address);
    printf("port %d\n", BoundPort(listener));
    fflush(stdout);
    AcceptForEver(listener, ServeSink);
}

struct Result {
    uint64_t bytes = 0;
    double seconds = 0;
};

// Sends up to `bytes` for at most `limit` seconds; the result counts what the sink confirmed.
Result Source(const std::string& address, uint64_t bytes, double limit) {
    std::vector<char> buffer(kChunk);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = char(i * 131 + 7); // not all zero, in case something on the path compresses
    double start = Now();
    int fd = Connect(address);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    uint64_t sent = 0;
    bool sending = true;
    // The sink's counts arrive 8 bytes each and are read while sending, so that neither side
    // ever waits for the other; the count that covers everything sent ends it.
    Result r;
    unsigned char acks[4096];
    size_t held = 0;
    while (sending || r.bytes < sent) {
        if (sending && (sent == bytes || (limit > 0 && Now() - start >= limit)))
            sending = false;
        pollfd p{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 600 * 1000) <= 0) {
            errno = ETIMEDOUT;
            Die("waiting for the sink's count");
        }
        if (sending && (p.revents & POLLOUT)) {
            size_t n = size_t(std::min<uint64_t>(buffer.size(), bytes - sent));
            ssize_t written = write(fd, buffer.data(), n);
            if (written > 0)
                sent += uint64_t(written);
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                Die("send");
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(fd, acks + held, sizeof acks - held);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            errno = n == 0 ? ECONNRESET : errno;
            Die("reading the sink's count");
        }
        held += size_t(n);
        size_t whole = held / 8 * 8;
        if (whole > 0) {
            r.bytes = 0;
            for (size_t i = whole - 8; i < whole; ++i)
                r.bytes = (r.bytes << 8) | acks[i];
            std::memmove(acks, acks + whole, held - whole);
            held -= whole;
        }
    }
    r.seconds = Now() - start;
    close(fd);
    if (r.bytes != sent)
        fprintf(stderr, "bench_tcpblast: sent %llu bytes but the sink counted %llu\n",
                (unsigned long long)sent, (unsigned long long)r.bytes);
    return r;
}

void Print(const Result& r) {
    printf("bytes=%llu seconds=%.3f MiB/s=%.1f MB/s=%.2f\n", (unsigned long long)r.bytes,
           r.seconds, double(r.bytes) / r.seconds / 1048576.0, double(r.bytes) / r.seconds / 1e6);
    fflush(stdout);
}

int Usage() {
    fputs("usage: bench_tcpblast sink [ADDR:]PORT\n"
          "       bench_tcpblast source HOST:PORT BYTES [SECONDS]\n"
          "       bench_tcpblast            (1 GiB over direct TCP on loopback)\n",
          stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    tcptools::gProgram = "bench_tcpblast";
    signal(SIGPIPE, SIG_IGN);
    if (argc == 1) {
        int listener = Listen("127.0.0.1:0");
        int port = BoundPort(listener);
        std::thread([listener] {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ServeSink(fd);
        }).detach();
        Result r = Source("127.0.0.1:" + std::to_string(port), uint64_t(1) << 30, 0);
        printf("direct TCP on loopback, 1 GiB: ");
        Print(r);
        return r.bytes == uint64_t(1) << 30 ? 0 : 1;
    }
    std::string mode = argv[1];
    if (mode == "sink" && argc == 3)
        return Sink(argv[2]);
    if (mode == "source" && (argc == 4 || argc == 5)) {
        char* end = nullptr;
        uint64_t bytes = strtoull(argv[3], &end, 10);
        if (*end != '\0' || bytes == 0)
            return Usage();
        double limit = argc == 5 ? atof(argv[4]) : 0;
        Result r = Source(argv[2], bytes, limit);
        Print(r);
        return r.bytes > 0 ? 0 : 1;
    }
    return Usage();
}
