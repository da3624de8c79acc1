// Reliable-UDP tunnels end to end on loopback: a local program (a plain socket) connects to a
// redirector, whose tunnel reaches a tunnel server, whose tunnel reaches a TCP target.

#include "TunnelFixture.h"
#include "UDTTunnelClnt.h"
#include "rySockRUDP.h"
#include "rySockRUDPFactory.h"
#include "rySockRUDPSession.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace tunneltest;

namespace {

#ifdef TUNNEL_TEST_SANITIZED
// With TUNNEL_TEST_SANITIZED defined, both sizes shrink: 2 MB go each way in the bulk test, and 64
// MB are the target's aim in the stall test.
constexpr size_t kBulkBytes = 2 * 1024 * 1024;
// Well beyond what the buffers on the way hold (the session's and the sockets', some 20 MB).
constexpr size_t kStallBytes = 64 * 1024 * 1024;
#else
// In the normal build the 100 MB stall size lies far above the 48 MB of resident growth that the
// stall test allows, so a tunnel that buffered everything the target pushed would fail it.
constexpr size_t kBulkBytes = 16 * 1024 * 1024;
constexpr size_t kStallBytes = 100 * 1024 * 1024;
#endif

// A tunnel server allowing exactly the target, and a redirector to it.
struct Path {
    // The server is built first because the redirector needs its port, and the members are
    // declared in that same order, so the initializers run server first; destruction runs in
    // reverse, stopping the redirector before the server it points at.
    explicit Path(TcpTarget& target, ryLog* log = nullptr)
        : server(StartTunnelServer(target.Address(), log)),
          redirector(StartRedirector(server->GetPort(), "127.0.0.1", target.Port())) {}
    std::unique_ptr<UDTTunnelSrv> server;
    std::unique_ptr<RedirectSrv> redirector;
};

// What the target received, once it saw the end of stream.
struct Received {
    // The mutex guards ended and digest, which the target's handler thread writes and the test
    // thread reads after being woken through done.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    Digest digest;
};

// Each direction runs in its own block with its own target and Path, so tunnels left from the
// first case cannot count against the second.
TEST(TunnelRelay, EveryByteArrivesWhicheverSideClosesFirst) {
    const std::string bytes = Pattern(kBulkBytes, 7);
    Digest sent;
    // The digest of the sent bytes is taken once and compared by count and by value in both
    // directions.
    sent.Add(bytes.data(), bytes.size());

    {
        SCOPED_TRACE("the local program sends and closes its writing first");
        Received received;
        // The sink reads to the end of stream before it records anything, so ended means the
        // digest already holds every byte the target got.
        TcpTarget sink([&](int fd) {
            std::string all;
            ReadUntilEnd(fd, all);
            std::lock_guard<std::mutex> lock(received.mutex);
            received.digest.Add(all.data(), all.size());
            received.ended = true;
            received.done.notify_all();
        });
        Path path(sink);
        Fd local = ConnectTcp(path.redirector->GetPort());
        ASSERT_TRUE(SendAll(local.Get(), bytes.data(), bytes.size()));
        // A half close: the redirector sees the end of the program's stream while the program can
        // still read, so the same socket can then wait for the end coming back.
        shutdown(local.Get(), SHUT_WR);
        // The tunnel ends once the target has everything: the program sees the end too.
        EXPECT_TRUE(WaitForEnd(local.Get()));
        std::unique_lock<std::mutex> lock(received.mutex);
        // The predicate covers both spurious wakeups and a handler that finished before this wait
        // began.
        ASSERT_TRUE(received.done.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                           [&] { return received.ended; }));
        EXPECT_EQ(sent.Count(), received.digest.Count());
        EXPECT_EQ(sent.Value(), received.digest.Value());
    }
    {
        SCOPED_TRACE("the target sends and closes first");
        TcpTarget source([&](int fd) { SendAll(fd, bytes.data(), bytes.size()); });
        Path path(source);
        Fd local = ConnectTcp(path.redirector->GetPort());
        std::string all;
        // The program never writes here, so the end it reads can only come from the target's side
        // closing.
        ASSERT_TRUE(ReadUntilEnd(local.Get(), all));
        Digest got;
        got.Add(all.data(), all.size());
        EXPECT_EQ(sent.Count(), got.Count());
        EXPECT_EQ(sent.Value(), got.Value());
        // The ended tunnels leave their redirector and server at once.
        EXPECT_TRUE(WaitUntil([&] { return path.redirector->GetTunnelCount() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return path.server->GetTunnelCount() == 0; }));
    }
}

// The peer is a bare accepting socket, not a tunnel server, so the test sees the raw first bytes
// the tunnel client writes into a fresh session.
TEST(TunnelRelay, TheFirstSessionDataIsTheTargetLine) {
    rySockRUDP peer;
    ryString key = RawKey();
    peer.SetKey(key);
    peer.SetAccepting(true);
    peer.SetBindAddress("127.0.0.1");
    peer.Start();
    ASSERT_TRUE(peer.WaitUntilOpen(kPatienceMs));

    UDTTunnelClnt tunnel(nullptr);
    tunnel.ConnectTunnel("127.0.0.1", peer.GetPort(), "10.0.0.5", 5900, Key(), ryString());
    rySockRUDPSession* session = nullptr;
    // The session is assigned inside the predicate so the pointer survives the wait for later
    // reads and the close.
    ASSERT_TRUE(WaitUntil([&] { return (session = peer.AcceptSession()) != nullptr; }));
    std::string line;
    char buffer[64];
    ASSERT_TRUE(WaitUntil([&] {
        // A read returning zero or less adds nothing and the poll simply tries again.
        int32_t got = session->Read(buffer, sizeof buffer);
        if (got > 0)
            line.append(buffer, size_t(got));
        return line.size() >= 14;
    }));
    EXPECT_EQ("10.0.0.5:5900\n", line);
    tunnel.CloseTunnel();
    peer.CloseSession(session);
}

TEST(TunnelServer, RefusesTargetsOutsideItsTableAndLogsThem) {
    TcpTarget allowed(TcpTarget::Echo);
    TcpTarget other(TcpTarget::Echo);
    SharedLog log;
    auto server = StartTunnelServer(allowed.Address(), &log);
    struct Case {
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1", other.Port()},
        {"localhost", allowed.Port()}, // the same service under another name is no entry
        {"10.0.0.5", 22},
    };
    // Each case gets its own redirector; the program's "hello" should see the connection end, and
    // the log should name the refused target and a loopback source.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        auto redirector = StartRedirector(server->GetPort(), c.host, c.port);
        Fd local = ConnectTcp(redirector->GetPort());
        SendAll(local.Get(), "hello", 5);
        EXPECT_TRUE(WaitForEnd(local.Get()));
        std::string target = std::string(c.host) + ":" + std::to_string(c.port);
        EXPECT_TRUE(log.WaitFor("Tunnel to " + target + " from 127.0.0.1:", kPatienceMs));
    }
    // Neither echo target saw a connection, so refusal happens before any TCP connect, even for
    // the allowed port reached under another name.
    EXPECT_EQ(0, other.Connections());
    EXPECT_EQ(0, allowed.Connections());
}

// A raw session to the tunnel server that sends what the test says.
struct RawSession {
    // The socket is started and must be open before OpenSession targets the tunnel server's port
    // on loopback.
    explicit RawSession(int serverPort) {
        socket.SetKey(RawKey());
        socket.SetBindAddress("127.0.0.1");
        socket.Start();
        EXPECT_TRUE(socket.WaitUntilOpen(kPatienceMs));
        session = socket.OpenSession("127.0.0.1", serverPort);
    }
    ~RawSession() { socket.CloseSession(session); }
    rySockRUDP socket;
    rySockRUDPSession* session;
};

// Target lines with a byte a host name never holds: the text before a NUL names an allowed
// target, but the line as a whole does not.
TEST(TunnelServer, RefusesTargetLinesWithANulOrOtherControlBytes) {
    TcpTarget allowed(TcpTarget::Echo);
    SharedLog log;
    auto server = StartTunnelServer(allowed.Address(), &log);
    const std::string port = std::to_string(allowed.Port());
    const std::string lines[] = {
        std::string("127.0.0.1\0:", 11) + port + "\n",
        "127.0.0.1:" + port + std::string("\0", 1) + "\n",
        "127.0.0.1\r:" + port + "\n",
    };
    for (const std::string& line : lines) {
        RawSession raw(server->GetPort());
        ASSERT_EQ(raw.session->Write(line.data(), int32_t(line.size())), int32_t(line.size()));
        // A refused session is closed by the server, so each line's refusal shows as IsClosed on
        // the test's side.
        EXPECT_TRUE(WaitUntil([&] { return raw.session->IsClosed(); }));
    }
    // The log is checked once, after all three lines, and only for the NUL wording.
    EXPECT_TRUE(log.Contains("with a NUL byte: refused"));
    EXPECT_EQ(0, allowed.Connections());
}

TEST(TunnelServer, ATargetLineThatNeverEndsIsRefusedAndHoldsUpNoOtherTunnel) {
    TcpTarget echo(TcpTarget::Echo);
    SharedLog log;
    auto server = std::make_unique<UDTTunnelSrv>();
    TunnelTargets table;
    ryString error;
    ASSERT_TRUE(table.Add(echo.Address().c_str(), error));
    server->SetTargets(table);
    server->SetKey(Key());
    server->SetBindAddress("127.0.0.1");
    // The shortened wait bounds how long the silent and the unfinished sessions are kept before
    // the server gives up on them.
    server->SetTargetLineWait(1500);
    server->SetLog(&log);
    server->Start();
    ASSERT_TRUE(server->WaitUntilOpen(kPatienceMs));

    // Three stalls: one sends nothing, one sends a host with no colon, port or line end, and one
    // sends 400 bytes with no line end at all.
    RawSession silent(server->GetPort());
    RawSession started(server->GetPort());
    ASSERT_GT(started.session->Write("127.0.0.1", 9), 0);
    RawSession endless(server->GetPort());
    const std::string longLine(400, 'x');
    ASSERT_GT(endless.session->Write(longLine.data(), int32_t(longLine.size())), 0);

    // While two sessions stall, another one gets its tunnel at once.
    auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", echo.Port());
    Fd local = ConnectTcp(redirector->GetPort());
    ASSERT_TRUE(SendAll(local.Get(), "ping", 4));
    std::string answer;
    ASSERT_TRUE(ReadExactly(local.Get(), answer, 4));
    EXPECT_EQ("ping", answer);
    // Right after the echo the silent session is still open, so its refusal comes from the wait
    // running out, not from other tunnels starting.
    EXPECT_FALSE(silent.session->IsClosed());

    EXPECT_TRUE(log.WaitFor("target line longer than", kPatienceMs));
    EXPECT_TRUE(WaitUntil([&] { return endless.session->IsClosed(); }));
    EXPECT_TRUE(WaitUntil([&] { return silent.session->IsClosed(); }));
    EXPECT_TRUE(WaitUntil([&] { return started.session->IsClosed(); }));
    EXPECT_TRUE(log.WaitFor("Timeout kein Remotehost + Port", kPatienceMs));
    // Only the redirector's tunnel reached the echo target; none of the three raw sessions did.
    EXPECT_EQ(1, echo.Connections());
}

TEST(Redirector, TakesAWaitingConnectionAsSoonAsTheTunnelServerComesUp) {
    TcpTarget echo(TcpTarget::Echo);
    // A port that was free: nothing answers there yet.
    int port;
    {
        // The probe binds a free port and is destroyed at the end of the block, leaving a port on
        // which no tunnel server answers yet.
        rySockRUDP probe;
        probe.SetBindAddress("127.0.0.1");
        probe.SetKey(RawKey());
        probe.Start();
        ASSERT_TRUE(probe.WaitUntilOpen(kPatienceMs));
        port = probe.GetPort();
    }
    auto redirector = StartRedirector(port, "127.0.0.1", echo.Port());
    Fd local = ConnectTcp(redirector->GetPort());
    ASSERT_TRUE(local.Get() >= 0);
    ASSERT_TRUE(SendAll(local.Get(), "early", 5));
    // After 300 ms with no server the redirector holds the program's connection but counts no
    // tunnel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0, redirector->GetTunnelCount());

    auto server = StartTunnelServer(echo.Address(), nullptr, port);
    std::string answer;
    // The five bytes written before the server existed come back echoed, so the redirector kept
    // them until its tunnel opened.
    ASSERT_TRUE(ReadExactly(local.Get(), answer, 5));
    EXPECT_EQ("early", answer);
}

TEST(Redirector, ListensOnLoopbackOnly) {
    auto redirector =
        std::make_unique<RedirectSrv>(0, "127.0.0.1", 9, "127.0.0.1", 22, Key(), ryString());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The call is qualified to take rySockSrv's descriptor, which getsockname inspects for the
    // bound address and port.
    ASSERT_EQ(0, getsockname(redirector->rySockSrv::GetDescriptor(),
                             reinterpret_cast<sockaddr*>(&address), &length));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr);
    EXPECT_EQ(redirector->GetPort(), ntohs(address.sin_port));
}

TEST(Redirector, CarriesFiftyConcurrentTunnelsAndForgetsThemWhenTheyEnd) {
    // The sockets' threads relay up to a limit of tunnels themselves and leave the rest to
    // the tunnels' own tasks: all of them, none, and a mix must carry the same bytes.
    for (int limit : {int(rySockRUDP::kMaxWorks), 0, 7}) {
        SCOPED_TRACE("tunnels relayed on the socket's thread: " + std::to_string(limit));
        TcpTarget echo(TcpTarget::Echo);
        Path path(echo);
        // The limit is set on both ends: the server's relay limit here and the redirector's shared
        // socket's work limit below.
        path.server->SetRelayLimit(limit);
        // The redirector's tunnels share the socket the factory keeps for this server.
        const TunnelKey key = Key();
        rySockRUDPFactory::GetInstance()
            ->GetSocket("127.0.0.1", path.server->GetPort(), key.GetCipherBytes(),
                        key.GetCipherLength())
            ->SetWorkLimit(limit);
        // The factory's socket count is taken after GetSocket, so the later check shows that fifty
        // tunnels added no socket.
        const int32_t sockets = rySockRUDPFactory::GetInstance()->GetCount();
        constexpr int kTunnels = 50;
        constexpr size_t kBytes = 64 * 1024;
        std::atomic<int> good{0};
        std::vector<std::thread> programs;
        for (int i = 0; i < kTunnels; ++i) {
            programs.emplace_back([&, i] {
                // Each program's bytes are seeded by its index, so bytes delivered to the wrong
                // tunnel would not match; 50 tunnels of 64 KB carry 3.2 MB each way.
                const std::string bytes = Pattern(kBytes, uint32_t(i));
                Fd local = ConnectTcp(path.redirector->GetPort());
                std::string answer;
                if (SendAll(local.Get(), bytes.data(), bytes.size()) &&
                    ReadExactly(local.Get(), answer, kBytes) && answer == bytes)
                    ++good;
            });
        }
        for (auto& program : programs)
            program.join();
        EXPECT_EQ(kTunnels, good.load());
        EXPECT_EQ(kTunnels, echo.Connections());
        EXPECT_TRUE(WaitUntil([&] { return path.redirector->GetTunnelCount() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return path.server->GetTunnelCount() == 0; }));
        EXPECT_EQ(sockets, rySockRUDPFactory::GetInstance()->GetCount());
    }
}

TEST(Redirector, ProgramsThatResetTheirConnectionsEndOnlyTheirOwnTunnels) {
    // A target that sends without end: every tunnel is busy writing to its program when the
    // program resets the connection.
    const std::string chunk = Pattern(256 * 1024, 5);
    TcpTarget source([&](int fd) {
        // The target sends until a send fails, which happens once the tunnel toward it ends.
        while (SendAll(fd, chunk.data(), chunk.size())) {
        }
    });
    Path path(source);
    constexpr int kPrograms = 30;
    std::vector<std::thread> programs;
    for (int i = 0; i < kPrograms; ++i) {
        programs.emplace_back([&] {
            Fd local = ConnectTcp(path.redirector->GetPort());
            std::string some;
            ReadExactly(local.Get(), some, 4096);
            // SO_LINGER on with a zero timeout makes closing the socket reset the connection
            // instead of ending it.
            const linger reset{1, 0};
            setsockopt(local.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        });
    }
    for (auto& program : programs)
        program.join();
    EXPECT_TRUE(WaitUntil([&] { return path.redirector->GetTunnelCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return path.server->GetTunnelCount() == 0; }));

    // After all the resets a new program still gets the first 4096 bytes of the chunk, so the
    // resets touched neither the redirector nor the server.
    Fd local = ConnectTcp(path.redirector->GetPort());
    std::string start;
    ASSERT_TRUE(ReadExactly(local.Get(), start, 4096));
    EXPECT_EQ(chunk.substr(0, 4096), start);
}

TEST(Redirector, AProgramThatStopsReadingHoldsTheTunnelsMemoryBounded) {
    const std::string chunk = Pattern(1024 * 1024, 3);
    std::atomic<size_t> pushed{0};
    TcpTarget source([&](int fd) {
        // The target pushes whole 1 MB chunks, and pushed grows only after a chunk was accepted in
        // full.
        for (size_t sent = 0; sent < kStallBytes; sent += chunk.size()) {
            if (!SendAll(fd, chunk.data(), chunk.size()))
                return;
            pushed += chunk.size();
        }
    });
    Path path(source);
    const int64_t before = ResidentBytes();
    Fd local = ConnectTcp(path.redirector->GetPort());
    // The program reads nothing until the target can push no more.
    size_t last = 0;
    // Each poll waits 500 ms and reports a stall once pushed is nonzero and unchanged since the
    // last poll, for example 20 MB on two polls in a row.
    ASSERT_TRUE(WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        size_t now = pushed;
        bool still = now == last && now > 0;
        last = now;
        return still;
    }));
    // The target stalled short of its total, so back pressure reached it through both tunnels.
    EXPECT_LT(pushed.load(), kStallBytes);
#ifndef TUNNEL_TEST_SANITIZED
    // Both tunnels' buffers together, far below what the target wanted to push.
    EXPECT_LT(ResidentBytes() - before, 48 * 1024 * 1024);
#else
    (void)before;
#endif
    std::string all;
    ASSERT_TRUE(ReadUntilEnd(local.Get(), all));
    // Reading after the stall yields every byte the target meant to send, so the stall lost
    // nothing.
    ASSERT_EQ(kStallBytes, all.size());
    Digest expected, got;
    // Both stall sizes are whole numbers of megabytes, so the expected digest is built from whole
    // chunks.
    for (size_t i = 0; i < kStallBytes; i += chunk.size())
        expected.Add(chunk.data(), chunk.size());
    got.Add(all.data(), all.size());
    EXPECT_EQ(expected.Value(), got.Value());
}

} // namespace
