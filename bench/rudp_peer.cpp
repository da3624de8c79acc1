// A reliable-UDP port forward for measurements, the counterpart of ssh -L:
//   bench_rudp_peer server UDP_ADDR:PORT TARGET_HOST:PORT   sessions on UDP, each carried on to
//                                                            a TCP connection to the target
//   bench_rudp_peer client SERVER_ADDR:PORT 127.0.0.1:PORT  TCP connections, each carried
//                                                            through a session to the server
// Each prints "ready" once it carries traffic and runs until SIGTERM (bench/tunnels.sh).
// Without arguments it measures on its own between two processes on loopback: 1 GiB through one
// session (MiB/s), the peak resident size of each side above its idle size, and the CPU time
// of one open idle session (RUDP_IDLE_SECONDS, default 60).
#include "ryException.h"
#include "rySockRUDP.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// SetKey is given only the first 16 characters of this literal; every socket is made through
// StartSocket, so both ends of each session use the same key.
const char kKey[] = "morvana-bench-key-16";
// Set only by the SIGTERM and SIGINT handlers in main; the loops in Relay, Server and Client stop
// when they see it.
std::atomic<bool> gStop{false};

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool Split(const char* text, std::string& host, int& port) {
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return false;
    host.assign(text, colon);
    port = std::atoi(colon + 1);
    return port > 0;
}

// The host must be a numeric IPv4 address, because inet_pton does not resolve names.
sockaddr_in TcpAddress(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// One direction's bytes on their way: read from one side, not yet written to the other.
struct Pending {
    // Holds 256 KiB per direction; filled counts the bytes read in, and done counts the bytes
    // already written out.
    std::vector<char> bytes = std::vector<char>(256 * 1024);
    size_t filled = 0;
    size_t done = 0;
    bool Empty() const { return done == filled; }
};

// Moves bytes both ways between a TCP connection and a session until the session ended and
// everything it carried was written. Reads each side until it has nothing more (the session's
// event only tells of changes), and waits only when neither side moved.
void Relay(int tcp, rySockRUDPSession* session) {
    // Non-blocking, so recv and send return EAGAIN instead of stalling the one thread that serves
    // both directions.
    fcntl(tcp, F_SETFL, fcntl(tcp, F_GETFL) | O_NONBLOCK);
    int one = 1;
    setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Pending up, down; // TCP to session, session to TCP
    bool tcpEnded = false, sessionEnded = false;
    // RUDP_STATS=1: the sender's figures once a second on standard error.
    bool stats = std::getenv("RUDP_STATS") != nullptr;
    double report = Now() + 1;
    // The relay ends only once the session has ended and everything it delivered has reached TCP.
    // An ended TCP side alone does not stop it, because the session may still be carrying bytes
    // the other way.
    while (!(sessionEnded && down.Empty()) && !gStop) {
        if (stats && Now() > report) {
            report += 1;
            auto figures = session->GetStatistics();
            std::fprintf(stderr,
                         "window %.0f in flight %u lost %u srtt %.1f ms min %.1f ms rate %.1f MB/s "
                         "oldest sent %dx refused %u unread %d\n",
                         figures.window, figures.inFlight, figures.losses,
                         double(figures.smoothedRtt) / 1000, double(figures.minRtt) / 1000,
                         figures.bandwidth * 1427 / 1e6, figures.oldestSendCount, figures.refused,
                         figures.unread);
        }
        // Cleared before the reads below, so the poll further down waits for changes that come
        // after them.
        session->ClearEvent();
        bool moved = false;
        for (;;) { // session to TCP
            if (down.Empty() && !sessionEnded) {
                // A negative result means the session has ended, and 0 means nothing is readable
                // now.
                int32_t got = session->Read(down.bytes.data(), int32_t(down.bytes.size()));
                if (got < 0)
                    sessionEnded = true;
                // Clamped at 0, so an ended session leaves the buffer empty and the loop breaks.
                down.filled = size_t(std::max(got, 0));
                down.done = 0;
            }
            if (down.Empty())
                break;
            ssize_t n =
                send(tcp, down.bytes.data() + down.done, down.filled - down.done, MSG_NOSIGNAL);
            // A result of 0, or EAGAIN, means TCP takes no more for now; any other error ends the
            // relay.
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN)
                    return (void)close(tcp);
                break;
            }
            down.done += size_t(n);
            moved = true;
        }
        for (;;) { // TCP to session
            if (up.Empty() && !tcpEnded) {
                ssize_t n = recv(tcp, up.bytes.data(), up.bytes.size(), 0);
                // Both end of file and a hard error count as the end of TCP. ShutdownWrite passes
                // the half close on to the session only once, because tcpEnded keeps the loop from
                // coming back here.
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    tcpEnded = true;
                    session->ShutdownWrite();
                }
                up.filled = size_t(std::max<ssize_t>(n, 0));
                up.done = 0;
            }
            if (up.Empty())
                break;
            int32_t taken = session->Write(up.bytes.data() + up.done, int32_t(up.filled - up.done));
            // A negative result ends the relay; 0 means the session has no room now, so the loop
            // waits.
            if (taken < 0)
                return (void)close(tcp);
            if (taken == 0)
                break;
            up.done += size_t(taken);
            moved = true;
        }
        // After any progress the loop runs again without waiting, since more data may already be
        // there without a new event.
        if (moved)
            continue;
        // The session's event descriptor is always watched. TCP is watched for input only while
        // the upstream buffer is empty and TCP has not ended, and for output only while bytes wait
        // for it. The 1000 ms timeout also limits how long gStop and the statistics go unchecked.
        pollfd fds[2] = {{session->GetEventDescriptor(), POLLIN, 0}, {tcp, 0, 0}};
        if (up.Empty() && !tcpEnded)
            fds[1].events |= POLLIN;
        if (!down.Empty())
            fds[1].events |= POLLOUT;
        poll(fds, 2, 1000);
    }
    close(tcp);
}

// Exits the whole process if binding or listening fails; the backlog is 16.
int Listen(const std::string& host, int port) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = TcpAddress(host, port);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 16) != 0) {
        std::perror("bench_rudp_peer: listen");
        std::exit(1);
    }
    return server;
}

// Port 0 asks for any free port. Every socket both accepts and opens sessions, and the process
// exits if the port is not open within 10000.
std::unique_ptr<rySockRUDP> StartSocket(int port) {
    auto socket = std::make_unique<rySockRUDP>();
    socket->SetKey(kKey, 16);
    socket->SetAccepting(true);
    socket->SetPort(port);
    socket->Start();
    if (!socket->WaitUntilOpen(10000)) {
        std::fprintf(stderr, "bench_rudp_peer: UDP port %d could not be opened\n", port);
        std::exit(1);
    }
    return socket;
}

// Returns 2 on an address that Split rejects, the same code as main's usage error.
int Server(const char* udp, const char* target) {
    std::string udpHost, targetHost;
    int udpPort, targetPort;
    if (!Split(udp, udpHost, udpPort) || !Split(target, targetHost, targetPort))
        return 2;
    auto socket = StartSocket(udpPort);
    // Printed only after the UDP port is open, and flushed at once because stdout may be a pipe to
    // the script.
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::thread> relays;
    while (!gStop) {
        pollfd accept{socket->GetAcceptDescriptor(), POLLIN, 0};
        // The 500 ms timeout makes gStop be checked at least twice a second.
        if (poll(&accept, 1, 500) <= 0)
            continue;
        rySockRUDPSession* session = socket->AcceptSession();
        if (!session)
            continue;
        int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = TcpAddress(targetHost, targetPort);
        // If the target cannot be reached, the session is closed at once, so the client side sees
        // it end.
        if (connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(tcp);
            socket->CloseSession(session);
            continue;
        }
        // Each session gets its own thread. The lambda holds socket by reference, which stays
        // valid because every thread is joined before Server returns.
        relays.emplace_back([tcp, session, &socket] {
            Relay(tcp, session);
            socket->CloseSession(session);
        });
    }
    for (auto& relay : relays)
        relay.join();
    return 0;
}

int Client(const char* server, const char* listenAt) {
    std::string serverHost, listenHost;
    int serverPort, listenPort;
    if (!Split(server, serverHost, serverPort) || !Split(listenAt, listenHost, listenPort))
        return 2;
    auto socket = StartSocket(0);
    int listener = Listen(listenHost, listenPort);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::thread> relays;
    while (!gStop) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 500) <= 0)
            continue;
        int tcp = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (tcp < 0)
            continue;
        // Host and port are copied into the thread. If OpenSession throws, only this connection is
        // closed, and the listener goes on.
        relays.emplace_back([tcp, &socket, serverHost, serverPort] {
            try {
                rySockRUDPSession* session = socket->OpenSession(serverHost.c_str(), serverPort);
                Relay(tcp, session);
                socket->CloseSession(session);
            } catch (ryException& e) {
                std::fprintf(stderr, "bench_rudp_peer: %s\n", e.GetText().GetText());
                close(tcp);
            }
        });
    }
    for (auto& relay : relays)
        relay.join();
    return 0;
}

// VmRSS from /proc/self/status in kB; 0 if the file cannot be opened or has no such line.
long ResidentKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (status)
        std::fclose(status);
    return kb;
}

// User plus system CPU time of the whole process, in seconds.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The receiving process: reads the session to its end, then reports over the pipe.
int Sink(int port, int report) {
    auto socket = StartSocket(port);
    long idleKb = ResidentKb();
    // The "o" tells the parent that the UDP port is open, so the parent's session request is not
    // sent before anyone listens.
    if (write(report, "o", 1) != 1)
        return 1;
    pollfd accept{socket->GetAcceptDescriptor(), POLLIN, 0};
    // Waits at most 30 s. If no session arrives, the child exits with 1 and the parent then finds
    // no report.
    poll(&accept, 1, 30000);
    rySockRUDPSession* session = socket->AcceptSession();
    if (!session)
        return 1;
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    double idleCpu = 0;
    for (;;) {
        session->WaitEvent(1000);
        int32_t got;
        while ((got = session->Read(buffer.data(), int32_t(buffer.size()))) > 0)
            total += uint64_t(got);
        if (got < 0)
            break;
        // The total is exactly 1 only after Measure's one-byte marker. That byte stays in the
        // total, which is why the parent subtracts 1.
        if (total == 1) {
            // The sender's marker: the idle measurement begins now and ends with the next byte.
            idleCpu = CpuSeconds();
            // Nothing is read during this wait, so it lasts until the first bulk bytes arrive or
            // the session closes.
            while (session->GetReadable() == 0 && !session->IsClosed())
                session->WaitEvent(-1);
            idleCpu = CpuSeconds() - idleCpu;
        }
    }
    long peakKb = 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the peak over the child's whole life, in kB on Linux, the same unit as idleKb.
    peakKb = usage.ru_maxrss;
    char line[160];
    // The report is one text line, "total idleKb peakKb idleCpu", which Measure parses with a
    // matching sscanf.
    int length = std::snprintf(line, sizeof line, "%llu %ld %ld %.4f\n", (unsigned long long)total,
                               idleKb, peakKb, idleCpu);
    if (write(report, line, size_t(length)) != length)
        return 1;
    socket->CloseSession(session);
    return 0;
}

int Measure() {
    const uint64_t kBytes = uint64_t(1) << 30;
    double idleSeconds =
        std::getenv("RUDP_IDLE_SECONDS") ? std::atof(std::getenv("RUDP_IDLE_SECONDS")) : 60;
    int port = 0;
    {
        // A free UDP port for the sink.
        auto probe = StartSocket(0);
        port = probe->GetPort();
    }
    int pipes[2];
    if (pipe(pipes) != 0)
        return 1;
    // The child keeps only the write end of the pipe and leaves through _exit with Sink's result.
    pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        _exit(Sink(port, pipes[1]));
    }
    close(pipes[1]);
    char ready;
    // Blocks until the child's "o", so the session is opened only after the sink's port is open.
    if (read(pipes[0], &ready, 1) != 1)
        return 1;
    auto socket = StartSocket(0);
    long idleKb = ResidentKb();
    rySockRUDPSession* session = socket->OpenSession("127.0.0.1", port);

    // One open idle session: both sides' CPU over the idle time.
    session->Write("i", 1);
    double cpu = CpuSeconds();
    // Splits idleSeconds into whole seconds and nanoseconds: 2.5 becomes {2, 500000000}.
    struct timespec pause {
        time_t(idleSeconds), long((idleSeconds - double(time_t(idleSeconds))) * 1e9)
    };
    nanosleep(&pause, nullptr);
    cpu = CpuSeconds() - cpu;

    std::vector<char> block(1 << 20, 'b');
    uint64_t sent = 0;
    double start = Now();
    while (sent < kBytes) {
        int32_t taken =
            session->Write(block.data(), int32_t(std::min<uint64_t>(block.size(), kBytes - sent)));
        if (taken < 0)
            break;
        // A result of 0 means the session is full, so the sender waits up to 1 s for an event
        // before trying again.
        if (taken == 0)
            session->WaitEvent(1000);
        sent += uint64_t(taken);
    }
    // The write side is shut down, and then the loop waits until the session is closed, which
    // follows once the sink has read to the end.
    session->ShutdownWrite();
    while (!session->IsClosed())
        session->WaitEvent(1000);
    char line[160] = {};
    // The elapsed time is taken only after the report arrives, so it covers delivery of the last
    // byte.
    ssize_t got = read(pipes[0], line, sizeof line - 1);
    double seconds = Now() - start;
    waitpid(child, nullptr, 0);
    unsigned long long received = 0;
    long sinkIdleKb = 0, sinkPeakKb = 0;
    double sinkIdleCpu = 0;
    if (got <= 0 || std::sscanf(line, "%llu %ld %ld %lf", &received, &sinkIdleKb, &sinkPeakKb,
                                &sinkIdleCpu) != 4) {
        std::fprintf(stderr, "bench_rudp_peer: the receiving side gave no report\n");
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("1 GiB through one session, two processes: %.0f MiB/s (%llu bytes received)\n",
                double(kBytes) / seconds / 1048576, received - 1);
    std::printf("peak resident above idle: sender %.1f MB, receiver %.1f MB\n",
                double(usage.ru_maxrss - idleKb) / 1024, double(sinkPeakKb - sinkIdleKb) / 1024);
    std::printf("one idle session for %.0f s: sender %.3f%%, receiver %.3f%% of a core\n",
                idleSeconds, 100 * cpu / idleSeconds, 100 * sinkIdleCpu / idleSeconds);
    socket->CloseSession(session);
    // Succeeds only if the sink counted exactly 1 GiB beyond the marker.
    return received - 1 == kBytes ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The handlers only set gStop. SIGPIPE is ignored, so writing to a closed TCP connection
    // returns an error instead of ending the process.
    std::signal(SIGTERM, [](int) { gStop = true; });
    std::signal(SIGINT, [](int) { gStop = true; });
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 1)
        return Measure();
    if (argc == 4 && std::strcmp(argv[1], "server") == 0)
        return Server(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "client") == 0)
        return Client(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_rudp_peer [server UDP_ADDR:PORT TARGET:PORT | client "
                         "SERVER:PORT LISTEN:PORT]\n");
    return 2;
}
