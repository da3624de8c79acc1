// What a redirector tells about its tunnels from any thread: bytes each way, ended ones
// included, open, ended and failed tunnels, and the figures of a reliable-UDP session.

#include "TunnelFixture.h"
#include "rySockRUDP.h"

#include <gtest/gtest.h>

using namespace tunneltest;

namespace {

// Reads a request of known length, answers with a reply of another length, then waits for
// the end.
TcpTarget::Behaviour Answering(size_t requestBytes, const std::string& reply) {
    return [requestBytes, reply](int fd) {
        std::string request;
        if (!ReadExactly(fd, request, requestBytes))
            return;
        SendAll(fd, reply.data(), reply.size());
        WaitForEnd(fd);
    };
}

RedirectSrv::Counters SettledCounters(const RedirectSrv& redirector) {
    RedirectSrv::Counters counters;
    WaitUntil([&] {
        counters = redirector.GetCounters();
        return counters.open == 0 && counters.ended + counters.failed > 0;
    });
    return counters;
}

TEST(RedirectorCounters, CountTheBytesOfEachWayExactlyWhileOpenAndAfterTheEnd) {
    const std::string request = Pattern(3 * 1024 * 1024 + 17, 1);
    const std::string reply = Pattern(1024 * 1024 + 5, 2);
    // Relayed on the session socket's thread, and on the tunnel's own task.
    for (int limit : {int(rySockRUDP::kMaxWorks), 0}) {
        SCOPED_TRACE("tunnels relayed on the socket's thread: " + std::to_string(limit));
        TcpTarget target(Answering(request.size(), reply));
        auto server = StartTunnelServer(target.Address());
        server->SetRelayLimit(limit);
        auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", target.Port());
        {
            Fd local = ConnectTcp(redirector->GetPort());
            ASSERT_TRUE(SendAll(local.Get(), request.data(), request.size()));
            std::string answer;
            ASSERT_TRUE(ReadExactly(local.Get(), answer, reply.size()));
            // The counters follow each relay step: the bytes may reach the program before the
            // step that moved them ends.
            RedirectSrv::Counters open;
            WaitUntil([&] {
                open = redirector->GetCounters();
                return open.bytesDown >= int64_t(reply.size());
            });
            EXPECT_EQ(1, open.open);
            EXPECT_EQ(int64_t(request.size()), open.bytesUp);
            EXPECT_EQ(int64_t(reply.size()), open.bytesDown);
            EXPECT_TRUE(open.hasLink);
            EXPECT_GE(open.link.retransPerMille, 0);
            EXPECT_LE(open.link.retransPerMille, 1000);
        }
        RedirectSrv::Counters ended = SettledCounters(*redirector);
        EXPECT_EQ(0, ended.open);
        EXPECT_EQ(1, ended.ended);
        EXPECT_EQ(0, ended.failed);
        EXPECT_EQ(int64_t(request.size()), ended.bytesUp);
        EXPECT_EQ(int64_t(reply.size()), ended.bytesDown);
        EXPECT_FALSE(ended.hasLink);
    }
}

TEST(RedirectorCounters, AddUpTunnelsThatEnded) {
    TcpTarget echo(TcpTarget::Echo);
    auto server = StartTunnelServer(echo.Address());
    auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", echo.Port());
    for (int i = 1; i <= 3; ++i) {
        Fd local = ConnectTcp(redirector->GetPort());
        ASSERT_TRUE(SendAll(local.Get(), "hello", 5));
        std::string answer;
        ASSERT_TRUE(ReadExactly(local.Get(), answer, 5));
        local.Reset();
        ASSERT_TRUE(WaitUntil([&] { return redirector->GetCounters().ended == i; }));
    }
    RedirectSrv::Counters counters = redirector->GetCounters();
    EXPECT_EQ(0, counters.open);
    EXPECT_EQ(15, counters.bytesUp);
    EXPECT_EQ(15, counters.bytesDown);
    EXPECT_EQ(0, counters.failed);
}

TEST(RedirectorCounters, CountFailuresWithTheirText) {
    TcpTarget echo(TcpTarget::Echo);
    TcpTarget other(TcpTarget::Echo);
    // The tunnel server allows only echo: a tunnel to other is refused after it was set up.
    auto server = StartTunnelServer(echo.Address());
    auto refused = StartRedirector(server->GetPort(), "127.0.0.1", other.Port());
    // A TLS tunnel to a port where no remote server listens cannot be set up at all.
    int closedPort = FreePort(SOCK_STREAM);
    ASSERT_NE(0, closedPort);
    auto unreachable = std::make_unique<RedirectSrv>(0, "127.0.0.1", closedPort, "127.0.0.1",
                                                     echo.Port(), Key(), ryString("inst"));
    ASSERT_TRUE(unreachable->Start());

    struct Case {
        const char* name;
        RedirectSrv& redirector;
        bool textIsRefusal;
    };
    for (const Case& c : {Case{"refused by the tunnel server", *refused, true},
                          Case{"no remote server", *unreachable, false}}) {
        SCOPED_TRACE(c.name);
        Fd local = ConnectTcp(c.redirector.GetPort());
        ASSERT_TRUE(local.Get() >= 0);
        SendAll(local.Get(), "x", 1);
        RedirectSrv::Counters counters;
        ASSERT_TRUE(WaitUntil([&] {
            counters = c.redirector.GetCounters();
            return counters.failed >= 1;
        }));
        EXPECT_EQ(0, counters.ended);
        EXPECT_EQ(0, counters.bytesDown);
        EXPECT_FALSE(counters.lastFailure.IsEmpty());
        if (c.textIsRefusal)
            EXPECT_STREQ(RedirectSrv::kRefusedText, counters.lastFailure.GetText());
        else
            EXPECT_STRNE(RedirectSrv::kRefusedText, counters.lastFailure.GetText());
    }
}

TEST(RedirectorCounters, TellTheOwnerWhenTheLastTunnelEndsAndOnceWhenTheyFail) {
    TcpTarget echo(TcpTarget::Echo);
    auto server = StartTunnelServer(echo.Address());
    std::atomic<int> told{0};
    RedirectSrv carrying(0, "127.0.0.1", server->GetPort(), "127.0.0.1", echo.Port(), Key(),
                         ryString());
    carrying.SetLinger(0);
    carrying.SetOnIdle([&told] { ++told; });
    ASSERT_TRUE(carrying.Start());
    {
        Fd first = ConnectTcp(carrying.GetPort());
        Fd second = ConnectTcp(carrying.GetPort());
        for (int fd : {first.Get(), second.Get()}) {
            std::string answer;
            ASSERT_TRUE(SendAll(fd, "ping", 4));
            ASSERT_TRUE(ReadExactly(fd, answer, 4));
        }
        first.Reset();
        ASSERT_TRUE(WaitUntil([&] { return carrying.GetCounters().ended == 1; }));
        EXPECT_EQ(0, told.load());
    }
    ASSERT_TRUE(WaitUntil([&] { return told.load() == 1; }));

    // A connection that waits while its tunnel cannot be set up is tried every second.
    std::atomic<int> failures{0};
    int closedPort = FreePort(SOCK_STREAM);
    RedirectSrv failing(0, "127.0.0.1", closedPort, "127.0.0.1", echo.Port(), Key(),
                        ryString("inst"));
    failing.SetOnIdle([&failures] { ++failures; });
    ASSERT_TRUE(failing.Start());
    Fd waiting = ConnectTcp(failing.GetPort());
    ASSERT_TRUE(WaitUntil([&] { return failing.GetCounters().failed >= 2; }));
    EXPECT_EQ(1, failures.load());
}

} // namespace
