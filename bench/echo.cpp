// Round-trip latency of small messages over a TCP path: a client sends fixed-size messages on
// a fixed schedule to an echo server and measures when each comes back. The schedule does not
// wait for replies, so a message held up (a retransmission, a stalled tunnel) also delays the
// ones behind it, and that delay is counted. Used by bench/tunnels.sh for direct TCP and
// tunnels alike; without arguments it measures direct TCP on loopback itself.
//
//   bench_echo server [ADDR:]PORT        port 0: any free one; prints "port N"
//   bench_echo client HOST:PORT [--size 200] [--interval-ms 20] [--count 1000]
//       prints "echo: sent=N received=N p50_ms=.. p90_ms=.. p99_ms=.. max_ms=.. mean_ms=.."
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Echo(int fd) {
    NoDelay(fd);
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !WriteAll(fd, buffer, size_t(n)))
            break;
    }
    close(fd);
}

[[noreturn]] void Serve(int listener) {
    AcceptForEver(listener, Echo);
}

struct Settings {
    size_t size = 200;
    double intervalMs = 20;
    int count = 1000;
};

void PutU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

uint64_t GetU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Each message carries its number and the time it was due to be sent: a message the sender
// could only send late (the path pushed back) is timed from when it was due.
int Client(const std::string& address, const Settings& s) {
    int fd = Connect(address);
    NoDelay(fd);
    const int64_t interval = int64_t(s.intervalMs * 1e6);
    const int64_t start = NowNs() + 50 * 1000000; // the path gets a moment to settle
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<unsigned char> message(s.size, 0x5a);
        for (int i = 0; i < s.count && !stop; ++i) {
            int64_t due = start + interval * i;
            timespec at{time_t(due / 1000000000), long(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            PutU64(message.data(), uint64_t(i));
            PutU64(message.data() + 8, uint64_t(due));
            if (!WriteAll(fd, message.data(), message.size()))
                break;
        }
    });
    std::vector<double> rtt;
    rtt.reserve(size_t(s.count));
    std::vector<unsigned char> message(s.size);
    size_t got = 0;
    int64_t lastDue = start + interval * (s.count - 1);
    bool corrupt = false;
    while (int(rtt.size()) < s.count) {
        int64_t wait = (lastDue + 10000000000LL - NowNs()) / 1000000; // 10 s after the last
        pollfd p{fd, POLLIN, 0};
        if (wait <= 0 || poll(&p, 1, int(std::min<int64_t>(wait, 1000))) < 0)
            break;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(fd, message.data() + got, message.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        if (got < message.size())
            continue;
        got = 0;
        if (GetU64(message.data()) != rtt.size()) {
            corrupt = true; // a stream must come back complete and in order
            break;
        }
        rtt.push_back(double(NowNs() - int64_t(GetU64(message.data() + 8))) / 1e6);
    }
    stop = true;
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    if (corrupt)
        fprintf(stderr, "bench_echo: message %zu came back out of order or damaged\n",
                rtt.size());
    std::vector<double> sorted = rtt;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double q) {
        if (sorted.empty())
            return 0.0;
        size_t i = size_t(q * double(sorted.size() - 1) + 0.5);
        return sorted[std::min(i, sorted.size() - 1)];
    };
    double mean = 0;
    for (double v : sorted)
        mean += v;
    mean = sorted.empty() ? 0 : mean / double(sorted.size());
    printf("echo: sent=%d received=%zu p50_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f "
           "mean_ms=%.2f\n",
           s.count, rtt.size(), pct(0.5), pct(0.9), pct(0.99), sorted.empty() ? 0 : sorted.back(),
           mean);
    fflush(stdout);
    return int(rtt.size()) == s.count && !corrupt ? 0 : 1;
}

int Usage() {
    fputs("usage: bench_echo server [ADDR:]PORT\n"
          "       bench_echo client HOST:PORT [--size BYTES] [--interval-ms MS] [--count N]\n"
          "       bench_echo           (direct TCP on loopback)\n",
          stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    tcptools::gProgram = "bench_echo";
    signal(SIGPIPE, SIG_IGN);
    if (argc == 1) {
        int listener = Listen("127.0.0.1:0");
        int port = BoundPort(listener);
        std::thread(Serve, listener).detach();
        Settings s;
        s.intervalMs = 2;
        s.count = 1000;
        printf("direct TCP on loopback, %zu-byte messages every %g ms: ", s.size, s.intervalMs);
        return Client("127.0.0.1:" + std::to_string(port), s);
    }
    std::string mode = argv[1];
    if (mode == "server" && argc == 3) {
        int listener = Listen(argv[2]);
        printf("port %d\n", BoundPort(listener));
        fflush(stdout);
        Serve(listener);
        return 0;
    }
    if (mode != "client" || argc < 3 || argc % 2 == 0)
        return Usage();
    Settings s;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        double value = atof(argv[i + 1]);
        if (option == "--size" && value >= 16 && value <= 65536)
            s.size = size_t(value);
        else if (option == "--interval-ms" && value > 0)
            s.intervalMs = value;
        else if (option == "--count" && value >= 1)
            s.count = int(value);
        else
            return Usage();
    }
    return Client(argv[2], s);
}
