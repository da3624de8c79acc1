// What attacks cost a tunnel server (morvana-tunnel --serve), as figures:
//   1. memory held by sessions that hoard tiny packets beyond a gap (50 sessions, each up to
//      the receive limit of one-byte packets);
//   2. memory and descriptors held by 1,000 open tunnels;
//   3. the time SIGTERM takes with 50 tunnels whose peer has fallen silent;
//   4. the log lines written for 100,000 junk datagrams.
// Everything runs on 127.0.0.1: the server as a child process, the attackers and the service
// behind the server in this process.
//   bench_attacks [PATH_TO_MORVANA_TUNNEL]

#include "TcpTools.h"
#include "ryRijndael.h"
#include "rySockRUDP.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPSession.h"
#include "rySockUDP.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <vector>

namespace {

// The server gets this text through MORVANA_TUNNEL_KEY, and RawKey decodes it for the in-process
// senders, so both ends hold the same key.
const char* const kKeyBase64 = "q8Kf0Jw3YQnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s=";
using Clock = std::chrono::steady_clock;

ryString RawKey() {
    ryString raw;
    raw.DecodeBase64(kKeyBase64);
    return raw;
}

// A service that reads and forgets: the tunnels' target.
int StartSink() {
    // Port 0 lets the kernel pick a free port, and BoundPort reports which one it picked.
    int listener = tcptools::Listen("127.0.0.1:0");
    // The accept loop runs on a detached thread, so StartSink returns at once and the sink serves
    // every figure until the process ends.
    std::thread([listener] {
        tcptools::AcceptForEver(listener, [](int fd) {
            char buffer[65536];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        });
    }).detach();
    return tcptools::BoundPort(listener);
}

// morvana-tunnel --serve as a child; its log goes to a file.
struct Server {
    // The pid is set to -1 by Stop, so the destructor then only removes the log file.
    pid_t pid = -1;
    int port = -1;
    std::string logPath;

    Server(const char* program, int sinkPort) {
        // mkstemp replaces the XXXXXX and leaves the real name in pattern, which logPath keeps for
        // LogLines and for unlinking.
        char pattern[] = "/tmp/bench_attacks_XXXXXX";
        int logFd = mkstemp(pattern);
        logPath = pattern;
        int output[2];
        if (pipe(output) != 0)
            tcptools::Die("pipe");
        std::string allow = "127.0.0.1:" + std::to_string(sinkPort);
        std::string key = std::string("MORVANA_TUNNEL_KEY=") + kKeyBase64;
        pid = fork();
        if (pid == 0) {
            // Standard output carries the "port N" announcement back over the pipe, and standard
            // error goes to the log file whose lines Junk counts.
            dup2(output[1], 1);
            dup2(logFd, 2);
            // putenv keeps the pointer rather than a copy, and the child execs straight away while
            // key is still alive.
            putenv(const_cast<char*>(key.c_str()));
            // The --allow address names only the sink, so tunnels are opened to that one target.
            execl(program, program, "--serve", "0", "--bind", "127.0.0.1", "--allow",
                  allow.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(output[1]);
        close(logFd);
        FILE* announced = fdopen(output[0], "r");
        // Only the first announcement is read; a server that exits or prints something else before
        // it ends the benchmark.
        if (!announced || fscanf(announced, "port %d", &port) != 1) {
            fprintf(stderr, "bench_attacks: %s did not start\n", program);
            std::exit(1);
        }
        fclose(announced);
    }
    ~Server() {
        if (pid > 0) {
            // SIGKILL is used for cleanup, so a server that ignores SIGTERM cannot hold up the
            // benchmark.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(logPath.c_str());
    }
    // From /proc/PID/status: "VmRSS" or "VmHWM", in MiB.
    double Memory(const char* field) const {
        // Words are read until one equals the field name plus a colon, and the next number is the
        // size in kB. For example, "VmRSS: 20480 kB" gives 20.0 MiB, and a missing field gives 0.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string name;
        long kb = 0;
        while (status >> name) {
            if (name == std::string(field) + ":") {
                status >> kb;
                break;
            }
        }
        return double(kb) / 1024;
    }
    int Descriptors() const {
        int count = 0;
        std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
        // Each descriptor number below 100000 is probed for an entry under /proc/PID/fd and
        // counted when it exists.
        for (int fd = 0; fd < 100000; ++fd)
            count += access((folder + std::to_string(fd)).c_str(), F_OK) == 0;
        return count;
    }
    int LogLines() const {
        std::ifstream log(logPath);
        std::string line;
        int lines = 0;
        while (std::getline(log, line))
            ++lines;
        return lines;
    }
    // Seconds from SIGTERM to the end.
    double Stop() {
        auto start = Clock::now();
        // The time covers both the signal and waitpid, so it lasts until the server has fully
        // exited.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

std::unique_ptr<rySockRUDP> Client() {
    auto socket = std::make_unique<rySockRUDP>();
    socket->SetKey(RawKey());
    socket->SetBindAddress("127.0.0.1");
    socket->Start();
    // A socket that does not open within the wait ends the benchmark.
    if (!socket->WaitUntilOpen(10000))
        tcptools::Die("client socket");
    return socket;
}

// Opens count tunnels to the sink through the server; the sessions stay open.
std::vector<rySockRUDPSession*> OpenTunnels(rySockRUDP& client, int serverPort, int sinkPort,
                                            int count) {
    std::vector<rySockRUDPSession*> sessions;
    std::string line = "127.0.0.1:" + std::to_string(sinkPort) + "\n";
    for (int i = 0; i < count; ++i) {
        // Each session's first bytes are the target line, which asks the server to connect that
        // tunnel to the sink.
        rySockRUDPSession* session = client.OpenSession("127.0.0.1", serverPort);
        session->Write(line.data(), int32_t(line.size()));
        sessions.push_back(session);
    }
    return sessions;
}

// Plain datagrams under the key, from one UDP socket of its own.
class RawSender {
public:
    RawSender() : mSocket(0) {
        mSocket.Open();
        ryString key = RawKey();
        // These are the same MakeKey parameters as the 16/32 rows in cipher.cpp. Received
        // datagrams are therefore checked for multiples of 32 bytes.
        mCipher.MakeKey(key.GetText(), nullptr, 16, 32);
    }
    void Send(int port, const rySockRUDPPacket& packet) {
        uint8_t bytes[rySockRUDPPacket::kMaxDatagram];
        int32_t length = packet.Encode(bytes);
        // The encoded packet is encrypted in place in ECB mode, so the datagram keeps the encoded
        // length.
        mCipher.Encrypt(bytes, bytes, length, ryRijndael::ECB);
        Send(port, bytes, length);
    }
    void Send(int port, const uint8_t* bytes, int32_t length) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        // When SendTo fails, the same datagram is retried every 100 µs rather than dropped, so
        // every datagram of a flood is eventually sent.
        while (!mSocket.SendTo(to, bytes, length))
            usleep(100);
    }
    // The id the server gave in its answer to a SYN (0: none within a second).
    uint16_t Open(int port, uint16_t id) {
        rySockRUDPPacket syn;
        syn.mNumber = 1;
        syn.mSessionId = id;
        syn.mFlags = rySockRUDPPacket::kSyn;
        Send(port, syn);
        pollfd readable{mSocket.GetDescriptor(), POLLIN, 0};
        // Each wait lasts up to a second. The loop gives up when a second passes with nothing
        // readable, and discards datagrams that do not answer this SYN.
        while (poll(&readable, 1, 1000) == 1) {
            uint8_t bytes[rySockRUDPPacket::kReadSize];
            sockaddr_in from{};
            int32_t got = mSocket.ReceiveFrom(bytes, sizeof bytes, from);
            if (got <= 0 || got % 32 != 0)
                continue;
            mCipher.Decrypt(bytes, bytes, got, ryRijndael::ECB);
            rySockRUDPPacket answer;
            if (answer.ParseHeader(bytes, got) == nullptr &&
                answer.mFlags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck) &&
                answer.mSessionId == id && answer.mLength == 4)
                return uint16_t(bytes[13 + 2] << 8 | bytes[13 + 3]);
        }
        return 0;
    }

private:
    rySockUDP mSocket;
    ryRijndael mCipher;
};

void Hoarding(const char* program, int sink) {
    constexpr int kSessions = 50;
    Server server(program, sink);
    // The baseline RSS is taken after the server has had 200 ms to settle.
    usleep(200000);
    double before = server.Memory("VmRSS");
    std::vector<std::unique_ptr<RawSender>> senders;
    for (int s = 0; s < kSessions; ++s) {
        // Each session gets a RawSender of its own and so its own UDP socket. This is why every
        // session can ask for id 1.
        senders.push_back(std::make_unique<RawSender>());
        uint16_t id = senders.back()->Open(server.port, 1);
        if (id == 0)
            tcptools::Die("no answer to a SYN");
        // A key holder's tunnel: its target line, then packet 3 never comes; behind the gap,
        // one byte each.
        rySockRUDPPacket packet;
        packet.mSessionId = id;
        std::string line = "127.0.0.1:" + std::to_string(sink) + "\n";
        packet.mNumber = 2;
        packet.mLength = uint16_t(line.size());
        std::memcpy(packet.mData, line.data(), line.size());
        senders.back()->Send(server.port, packet);
        packet.mLength = 1;
        packet.mData[0] = 'x';
        // Numbers run from 4 to 3 + kReceiveLimit. Because packet 3 is missing, none of them can
        // be delivered in order.
        for (uint32_t n = 4; n < 4 + rySockRUDPSession::kReceiveLimit; ++n) {
            packet.mNumber = n;
            senders.back()->Send(server.port, packet);
        }
    }
    // Half a second is allowed for the server to take in the flood before RSS is read again.
    usleep(500000);
    double after = server.Memory("VmRSS");
    // The figure for data sent counts 32 bytes a datagram.
    printf("hoarding: %d sessions x %d one-byte packets (%.1f MB sent): server RSS %.1f -> "
           "%.1f MiB (%.2f MiB a session)\n",
           kSessions, rySockRUDPSession::kReceiveLimit,
           double(kSessions) * rySockRUDPSession::kReceiveLimit * 32 / 1e6, before, after,
           (after - before) / kSessions);
}

void OpenTunnelsFigure(const char* program, int sink) {
    constexpr int kTunnels = 1000;
    Server server(program, sink);
    usleep(200000);
    double before = server.Memory("VmRSS");
    int fdsBefore = server.Descriptors();
    auto client = Client();
    // All tunnels come from one client socket, and the sessions vector keeps them referenced until
    // the figure is printed.
    auto sessions = OpenTunnels(*client, server.port, sink, kTunnels);
    // One second is allowed for the server to make its connections to the sink before memory and
    // descriptors are counted again.
    usleep(1000000);
    double after = server.Memory("VmRSS");
    int fdsAfter = server.Descriptors();
    // Per-tunnel KiB is (after − before) × 1024 / 1000; for example, 10 MiB of growth gives 10.2
    // KiB.
    printf("1,000 open tunnels: server RSS %.1f -> %.1f MiB (%.1f KiB a tunnel), descriptors "
           "%d -> %d\n",
           before, after, (after - before) * 1024 / kTunnels, fdsBefore, fdsAfter);
}

void SilentShutdown(const char* program, int sink) {
    constexpr int kTunnels = 50;
    Server server(program, sink);
    auto client = Client();
    OpenTunnels(*client, server.port, sink, kTunnels);
    usleep(500000);
    // The peer falls silent: its socket ends without closing the sessions.
    client->StopLoop();
    client->WaitForEnd(-1);
    printf("SIGTERM with %d silent tunnels: %.2f s to the end\n", kTunnels, server.Stop());
}

void Junk(const char* program, int sink) {
    constexpr int kDatagrams = 100000;
    Server server(program, sink);
    // The baseline excludes lines the server logged at startup, so only lines caused by the junk
    // are counted.
    int before = server.LogLines();
    RawSender sender;
    uint8_t junk[64];
    for (int i = 0; i < kDatagrams; ++i) {
        for (size_t b = 0; b < sizeof junk; ++b)
            junk[b] = uint8_t(i * 31 + int(b) * 7);
        // Every third datagram is 50 bytes, which is not a multiple of 32. The others are 64
        // bytes, which decrypt to meaningless packets.
        sender.Send(server.port, junk, i % 3 == 0 ? 50 : 64);
    }
    usleep(500000);
    printf("%d junk datagrams: %d log lines\n", kDatagrams, server.LogLines() - before);
}

} // namespace

int main(int argc, char** argv) {
    tcptools::gProgram = "bench_attacks";
    // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    const char* program = argc > 1 ? argv[1] : MORVANA_TUNNEL;
    // One sink serves all four figures, while each figure starts and stops a server of its own.
    int sink = StartSink();
    Hoarding(program, sink);
    OpenTunnelsFigure(program, sink);
    SilentShutdown(program, sink);
    Junk(program, sink);
    return 0;
}
