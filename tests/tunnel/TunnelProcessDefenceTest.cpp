// morvana-tunnel attacked between processes, as an outsider or a key holder would: floods of
// openings and connections under a tight descriptor limit, datagrams replayed to a restarted
// server, junk, a stop while a tunnel stalls, and the end of input through --stdio and --listen.

#include "RudpDatagram.h"
#include "TunnelFixture.h"
#include "TunnelProgram.h"
#include "ryRijndael.h"
#include "rySockRUDPPacket.h"
#include "rySockUDP.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tunneltest;

namespace {

// A UDP socket of the test's that speaks under the tunnel key: plain datagrams in, encrypted
// out, from an address of its choice in 127.0.0.0/8.
class KeyedSocket {
public:
    explicit KeyedSocket(const char* address = "127.0.0.1") : mSocket(0) {
        mSocket.SetBindAddress(address);
        mSocket.Open();
        ryString key = RawKey();
        mCipher.MakeKey(key.GetText(), nullptr, 16, 32);
    }
    int Port() const { return mSocket.GetPort(); }
    void SendPlain(int port, const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> bytes(plain);
        mCipher.Encrypt(bytes.data(), bytes.data(), int32_t(bytes.size()), ryRijndael::ECB);
        SendRaw(port, bytes);
    }
    void SendRaw(int port, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        for (int tries = 0; tries < 100 && !mSocket.SendTo(to, bytes.data(), int32_t(bytes.size()));
             ++tries)
            usleep(1000);
    }
    // The next datagram as it came, and where from; false after ms.
    bool Receive(std::vector<uint8_t>& bytes, sockaddr_in& from, int ms) {
        pollfd readable{mSocket.GetDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, ms) != 1)
            return false;
        bytes.resize(rySockRUDPPacket::kReadSize);
        int32_t got = mSocket.ReceiveFrom(bytes.data(), int32_t(bytes.size()), from);
        if (got < 0)
            return false;
        bytes.resize(size_t(got));
        return true;
    }

private:
    rySockUDP mSocket;
    ryRijndael mCipher;
};

std::vector<uint8_t> Datagram(uint32_t number, uint32_t acknowledged, uint16_t id, uint8_t flags,
                              const std::string& data = "") {
    return RudpDatagram(number, acknowledged, id, flags, data);
}

std::vector<uint8_t> Syn(uint16_t id) {
    return Datagram(1, 0, id, rySockRUDPPacket::kSyn);
}

// Writes all of text to a pipe; false once its reader has gone.
bool WriteAll(int fd, const std::string& text) {
    // The reader may end first: that is a result here, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += size_t(written);
    }
    return true;
}

// One SYN from each of count fresh source ports of address, as a flood sends them.
void SynFlood(int port, int count, const char* address) {
    for (int i = 0; i < count; ++i) {
        KeyedSocket socket(address);
        socket.SendPlain(port, Syn(uint16_t(1 + i % 1000)));
    }
}

// An echo round trip through a new connection to port: true when the bytes came back.
bool EchoesThrough(int port, const std::string& text = "still there") {
    Fd local = ConnectTcp(port);
    if (local.Get() < 0 || !SendAll(local.Get(), text.data(), text.size()))
        return false;
    std::string back;
    return ReadExactly(local.Get(), back, text.size(), 10000) && back == text;
}

bool IsAlive(const Program& program) {
    return kill(program.Pid(), 0) == 0;
}

// Runs out of descriptors on purpose: the sanitizers' own runtime then fails too (it checks
// memory through a pipe, and reports through one), so these paths run in the plain build.
#ifdef TUNNEL_TEST_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "the sanitizer runtime needs descriptors itself"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

Program::Options Tight(int descriptors) {
    Program::Options options = ServerProcess::KeyOnly();
    options.descriptorLimit = descriptors;
    return options;
}

// A redirector in this process whose tunnels close at once after the local end.
std::unique_ptr<RedirectSrv> QuickRedirector(int serverPort, int targetPort) {
    auto redirector = std::make_unique<RedirectSrv>(0, "127.0.0.1", serverPort, "127.0.0.1",
                                                    targetPort, Key(), ryString());
    redirector->SetLinger(0);
    redirector->Start();
    return redirector;
}

} // namespace

TEST(TunnelServerUnderAttack, ASynFloodLeavesRoomForRealTunnelsEvenWithFewDescriptors) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()}, Tight(256));
    ASSERT_GT(server.port, 0) << server.program.Errors();
    auto redirector = QuickRedirector(server.port, echo.Port());

    // Ten thousand openings from many ports of another address, while real tunnels open.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        SynFlood(server.port, 10000, "127.0.0.5");
        flooding = false;
    });
    int carried = 0;
    for (int i = 0; i < 30 || flooding; ++i)
        carried += EchoesThrough(redirector->GetPort());
    flood.join();
    EXPECT_GE(carried, 30) << server.program.Errors();
    EXPECT_TRUE(EchoesThrough(redirector->GetPort()));
    EXPECT_TRUE(IsAlive(server.program));
    EXPECT_LT(server.program.CountErrorLines(""), 40) << "refusals are logged a few at a time";
    EXPECT_EQ(0, server.program.Wait(SIGTERM)) << server.program.Errors();
}

TEST(TunnelServerUnderAttack, TunnelsBeyondItsDescriptorsAreRefusedAndItServesAgainAfterwards) {
    SKIP_WHEN_SANITIZED();
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()}, Tight(128));
    ASSERT_GT(server.port, 0) << server.program.Errors();
    auto redirector = QuickRedirector(server.port, echo.Port());

    // A key holder opens more tunnels than the server has descriptors for, and holds them.
    std::vector<Fd> held;
    int open = 0;
    for (int i = 0; i < 30; ++i) {
        held.push_back(ConnectTcp(redirector->GetPort()));
        const std::string text = "hold " + std::to_string(i);
        std::string back;
        if (SendAll(held.back().Get(), text.data(), text.size()) &&
            ReadExactly(held.back().Get(), back, text.size(), 5000) && back == text)
            ++open;
    }
    EXPECT_GT(open, 0);
    EXPECT_LT(open, 30) << "the descriptor limit was never reached";
    EXPECT_TRUE(IsAlive(server.program));
    held.clear();
    // Once those have ended, new tunnels are served again.
    EXPECT_TRUE(WaitUntil([&] { return EchoesThrough(redirector->GetPort()); }))
        << server.program.Errors();
    EXPECT_EQ(0, server.program.Wait(SIGTERM)) << server.program.Errors();
}

TEST(TunnelServerUnderAttack, JunkDatagramsAreCountedNotLoggedOneByOne) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    KeyedSocket attacker("127.0.0.6");
    // Sizes that are no datagram, and whole blocks that decrypt to nonsense (a wrong key).
    std::vector<uint8_t> junk(64);
    for (int i = 0; i < 20000; ++i) {
        for (size_t b = 0; b < junk.size(); ++b)
            junk[b] = uint8_t(i * 131 + int(b) * 7);
        junk.resize(i % 4 == 0 ? 50 : 64);
        attacker.SendRaw(server.port, junk);
        junk.resize(64);
    }
    auto redirector = QuickRedirector(server.port, echo.Port());
    EXPECT_TRUE(EchoesThrough(redirector->GetPort()));
    EXPECT_LT(server.program.CountErrorLines(""), 20) << server.program.Errors();
    EXPECT_EQ(0, server.program.Wait(SIGTERM));
}

TEST(TunnelServerUnderAttack, DatagramsReplayedToARestartedServerReachNoTarget) {
    // The target counts the commands it was sent.
    std::atomic<int> commands{0};
    TcpTarget target([&](int fd) {
        std::string all;
        ReadUntilEnd(fd, all);
        if (all.find("delete everything") != std::string::npos)
            ++commands;
    });
    const int udpPort = FreePort(SOCK_DGRAM);
    ASSERT_GT(udpPort, 0);
    std::vector<std::vector<uint8_t>> recorded;
    {
        ServerProcess server({target.Address()}, ServerProcess::KeyOnly(), udpPort);
        ASSERT_EQ(server.port, udpPort) << server.program.Errors();
        // A peer opens a tunnel and sends the command; everything it sends is recorded.
        KeyedSocket peer;
        peer.SendPlain(udpPort, Syn(3));
        std::vector<uint8_t> bytes;
        sockaddr_in from{};
        ASSERT_TRUE(peer.Receive(bytes, from, kPatienceMs));
        // The answer, read as the peer reads it: the id the server gave.
        ryRijndael cipher;
        cipher.MakeKey(RawKey().GetText(), nullptr, 16, 32);
        cipher.Decrypt(bytes.data(), bytes.data(), int32_t(bytes.size()), ryRijndael::ECB);
        rySockRUDPPacket answer;
        ASSERT_EQ(answer.ParseHeader(bytes.data(), int32_t(bytes.size())), nullptr);
        ASSERT_EQ(answer.mLength, 4);
        const uint16_t id = uint16_t(bytes[15] << 8 | bytes[16]);
        auto datagram = [&](uint32_t number, uint32_t acknowledged, uint8_t flags,
                            const std::string& data) {
            return Datagram(number, acknowledged, id, flags, data);
        };
        recorded.push_back(Syn(3));
        recorded.push_back(datagram(0, answer.mNumber, rySockRUDPPacket::kAck, ""));
        recorded.push_back(datagram(2, 0, 0, target.Address() + "\n"));
        recorded.push_back(datagram(3, 0, 0, "delete everything\n"));
        recorded.push_back(datagram(4, 0, rySockRUDPPacket::kFin, ""));
        for (size_t i = 1; i < recorded.size(); ++i)
            peer.SendPlain(udpPort, recorded[i]);
        ASSERT_TRUE(WaitUntil([&] { return commands == 1; })) << server.program.Errors();
        EXPECT_EQ(0, server.program.Wait(SIGTERM));
    }
    // The server starts again with the same key and port; the recording is sent once more.
    ServerProcess restarted({target.Address()}, ServerProcess::KeyOnly(), udpPort);
    ASSERT_EQ(restarted.port, udpPort) << restarted.program.Errors();
    KeyedSocket replayer;
    for (const auto& datagram : recorded) {
        replayer.SendPlain(udpPort, datagram);
        usleep(20000);
    }
    // Long enough for the target line to have been read and the tunnel to have ended.
    usleep(1500000);
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(target.Connections(), 1);
    EXPECT_EQ(0, restarted.program.Wait(SIGTERM));
}

TEST(RedirectorUnderAttack, AFloodOfLocalConnectionsWithFewDescriptorsLeavesItServing) {
    SKIP_WHEN_SANITIZED();
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program::Options tight;
    tight.descriptorLimit = 128;
    Program redirector(Through(server.port, echo.Address(), {"--linger", "0"}), tight);
    int port = redirector.ReadPort();
    ASSERT_GT(port, 0) << redirector.Errors();
    ASSERT_TRUE(EchoesThrough(port));
    const int idle = redirector.Descriptors();

    // Beyond its descriptors, within the listen queue (a connect beyond that would wait).
    std::vector<Fd> flood;
    for (int i = 0; i < 100; ++i)
        flood.push_back(ConnectTcp(port));
    for (Fd& connection : flood)
        SendAll(connection.Get(), "x", 1);
    usleep(1000000);
    EXPECT_TRUE(IsAlive(redirector));
    flood.clear();

    // Every waiting connection gets its turn and ends; then the port serves as before, and
    // nothing of the flood is left.
    EXPECT_TRUE(WaitUntil([&] { return EchoesThrough(port); })) << redirector.Errors();
    EXPECT_TRUE(WaitUntil([&] { return redirector.Descriptors() <= idle + 2; }))
        << redirector.Descriptors() << " descriptors, " << idle << " before the flood";
    EXPECT_EQ(0, redirector.Wait(SIGTERM)) << redirector.Errors();
}

TEST(RedirectorUnderAttack, AStopWhileATunnelStallsEndsCleanly) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program redirector(Through(server.port, echo.Address(), {}));
    int port = redirector.ReadPort();
    ASSERT_GT(port, 0) << redirector.Errors();
    Fd local = ConnectTcp(port);
    ASSERT_TRUE(SendAll(local.Get(), "ping", 4));
    std::string back;
    ASSERT_TRUE(ReadExactly(local.Get(), back, 4));

    // The tunnel server stops answering while bytes are on their way.
    kill(server.program.Pid(), SIGSTOP);
    const std::string bytes = Pattern(1 << 20, 9);
    SendAll(local.Get(), bytes.data(), bytes.size());
    shutdown(local.Get(), SHUT_WR);
    usleep(300000);
    EXPECT_EQ(0, redirector.Wait(SIGTERM)) << redirector.Errors();
    EXPECT_EQ(std::string::npos, redirector.Errors().find("Sanitizer")) << redirector.Errors();
    kill(server.program.Pid(), SIGCONT);
    EXPECT_EQ(0, server.program.Wait(SIGTERM));
}

TEST(TunnelEndOfInput, AnswersAfterTheEndOfInputReachStdioAndListen) {
    TcpTarget late(&AnswerLate);
    ServerProcess server({late.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    {
        SCOPED_TRACE("printf 'hello\\n' | morvana-tunnel --stdio");
        Program relay(Through(server.port, late.Address(), {"--stdio"}));
        ASSERT_TRUE(WriteAll(relay.Input(), "hello\n"));
        relay.CloseInput();
        std::string output;
        EXPECT_TRUE(ReadUntilEnd(relay.Output(), output));
        EXPECT_EQ("answer to hello\n", output);
        EXPECT_EQ(0, relay.Wait()) << relay.Errors();
    }
    {
        SCOPED_TRACE("a program that shuts down writing through --listen");
        Program redirector(Through(server.port, late.Address(), {}));
        int port = redirector.ReadPort();
        ASSERT_GT(port, 0) << redirector.Errors();
        Fd local = ConnectTcp(port);
        ASSERT_TRUE(SendAll(local.Get(), "hi\n", 3));
        shutdown(local.Get(), SHUT_WR);
        std::string back;
        EXPECT_TRUE(ReadUntilEnd(local.Get(), back));
        EXPECT_EQ("answer to hi\n", back);
        EXPECT_EQ(0, redirector.Wait(SIGTERM)) << redirector.Errors();
    }
    EXPECT_EQ(0, server.program.Wait(SIGTERM));
}

TEST(TunnelEndOfInput, StdioFailsWhenInputItReadNeverReachedTheService) {
    // A service that takes nothing and closes at once.
    TcpTarget closing([](int) {});
    ServerProcess server({closing.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program relay(Through(server.port, closing.Address(), {"--stdio"}));
    // More than the far end can take in unread (its receive buffer): what it cannot hold stays
    // unanswered at the client, which so knows it was lost.
    const std::string bytes = Pattern(64 << 20, 4);
    std::thread writer([&] {
        WriteAll(relay.Input(), bytes);
        relay.CloseInput();
    });
    std::string output;
    ReadUntilEnd(relay.Output(), output);
    EXPECT_EQ(1, relay.Wait()) << relay.Errors();
    writer.join();
    EXPECT_NE(std::string::npos, relay.Errors().find("reached the service")) << relay.Errors();
    EXPECT_EQ(0, server.program.Wait(SIGTERM));
}
