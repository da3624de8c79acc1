// Tunnels that stay up and lose nothing: answers after the end of input, a tunnel server given a
// new key, sockets that only open sessions, and an end with silent peers.

#include "TunnelFixture.h"
#include "UDTTunnelClnt.h"
#include "ryException.h"
#include "rySockRUDP.h"
#include "rySockRUDPFactory.h"
#include "rySockRUDPSession.h"
#include "ryStopWatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace tunneltest;

namespace {

// Sends every byte of text, shuts down writing and reads what comes back until the end.
std::string AskAndShutDown(int port, const std::string& text) {
    Fd local = ConnectTcp(port);
    EXPECT_TRUE(SendAll(local.Get(), text.data(), text.size()));
    shutdown(local.Get(), SHUT_WR);
    std::string back;
    EXPECT_TRUE(ReadUntilEnd(local.Get(), back));
    return back;
}

} // namespace

TEST(TunnelLinger, AnAnswerAfterTheEndOfInputStillArrives) {
    TcpTarget late(&AnswerLate);
    auto server = StartTunnelServer(late.Address());
    auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", late.Port());
    EXPECT_EQ(AskAndShutDown(redirector->GetPort(), "hello\n"), "answer to hello\n");

    // An echo that goes on long after the program stopped writing: every byte comes back.
    TcpTarget echo(&TcpTarget::Echo);
    auto echoServer = StartTunnelServer(echo.Address());
    auto echoRedirector = StartRedirector(echoServer->GetPort(), "127.0.0.1", echo.Port());
    const std::string bytes = Pattern(200000, 5);
    std::string back = AskAndShutDown(echoRedirector->GetPort(), bytes);
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_TRUE(back == bytes);
}

TEST(TunnelLinger, WithoutLingerTheEndIsPassedOnAtOnce) {
    // The end of input reaches the service only through the tunnel's close: a service that
    // waits for it answers into a closed tunnel unless the tunnel closes right away.
    TcpTarget untilEnd([](int fd) {
        std::string all;
        ReadUntilEnd(fd, all);
        SendAll(fd, all.data(), all.size());
    });
    auto server = StartTunnelServer(untilEnd.Address());
    auto redirector = std::make_unique<RedirectSrv>(0, "127.0.0.1", server->GetPort(), "127.0.0.1",
                                                    untilEnd.Port(), Key(), ryString());
    redirector->SetLinger(0);
    redirector->Start();
    EXPECT_EQ(AskAndShutDown(redirector->GetPort(), "all of it"), "");
    EXPECT_TRUE(WaitUntil([&] { return untilEnd.Connections() == 1; }));
}

TEST(TunnelKeys, ATunnelServerGivenANewKeyIsReachedUnderIt) {
    TcpTarget echo(&TcpTarget::Echo);
    auto first = StartTunnelServer(echo.Address());
    const int port = first->GetPort();
    auto ask = [&](const TunnelKey& key) {
        UDTTunnelClnt tunnel(nullptr);
        tunnel.ConnectTunnel("127.0.0.1", port, "127.0.0.1", echo.Port(), key, ryString());
    };
    ask(Key());
    first.reset();

    // The server comes back on the same port with another key, as the remote server hands
    // out a new one: the tunnel is asked for under the new key and answered.
    std::string changed(RawKey().GetText(), size_t(RawKey().GetLength()));
    changed[0] = char(changed[0] ^ 0x5A);
    ryString newKeyText;
    newKeyText.EncodeBase64(changed.data(), int32_t(changed.size()));
    const TunnelKey newKey(newKeyText);
    auto second = std::make_unique<UDTTunnelSrv>();
    TunnelTargets table;
    ryString error;
    ASSERT_TRUE(table.Add(echo.Address().c_str(), error));
    second->SetTargets(table);
    second->SetKey(newKey);
    second->SetBindAddress("127.0.0.1");
    second->SetPort(port);
    second->Start();
    ASSERT_TRUE(second->WaitUntilOpen(kPatienceMs));
    EXPECT_NO_THROW(ask(newKey));
}

TEST(TunnelKeys, ASocketThatOnlyOpensSessionsTakesNoneFromOthers) {
    TcpTarget echo(&TcpTarget::Echo);
    auto server = StartTunnelServer(echo.Address());
    rySockRUDP* client = rySockRUDPFactory::GetInstance()->GetSocket(
        "127.0.0.1", server->GetPort(), RawKey().GetText(), RawKey().GetLength());
    ASSERT_TRUE(client->WaitUntilOpen(kPatienceMs));

    // A peer with the key opens sessions at the client socket: none is taken, none answered.
    rySockRUDP intruder;
    intruder.SetKey(RawKey());
    intruder.SetBindAddress("127.0.0.1");
    intruder.Start();
    ASSERT_TRUE(intruder.WaitUntilOpen(kPatienceMs));
    intruder.GetCore().SetGiveUpAfter(300000);
    EXPECT_THROW(intruder.OpenSession("127.0.0.1", client->GetPort()), ryException);
    EXPECT_EQ(client->AcceptSession(), nullptr);
    EXPECT_EQ(client->GetCore().GetSessionCount(), 0);
}

TEST(TunnelShutdown, AServerWithSilentPeersEndsAllItsTunnelsUnderOneDeadline) {
    TcpTarget echo(&TcpTarget::Echo);
    SharedLog log;
    auto server = StartTunnelServer(echo.Address(), &log);
    // Twenty tunnels from one client socket, which then falls silent.
    constexpr int kTunnels = 20;
    auto client = std::make_unique<rySockRUDP>();
    client->SetKey(RawKey());
    client->SetBindAddress("127.0.0.1");
    client->Start();
    ASSERT_TRUE(client->WaitUntilOpen(kPatienceMs));
    const std::string line = echo.Address() + "\n";
    for (int i = 0; i < kTunnels; ++i) {
        rySockRUDPSession* session = client->OpenSession("127.0.0.1", server->GetPort());
        ASSERT_EQ(session->Write(line.data(), int32_t(line.size())), int32_t(line.size()));
    }
    ASSERT_TRUE(WaitUntil([&] { return echo.Connections() == kTunnels; }));
    client->StopLoop();
    client->WaitForEnd(-1);

    // Each would wait five seconds for an answer that never comes; together they wait once.
    ryStopWatch stopping;
    stopping.Start();
    server->StopLoop();
    server->WaitForEnd(-1);
    EXPECT_LT(stopping.Elapsed(), 4 * UDTTunnelSrv::kCloseWaitMs)
        << "one after another they would take " << kTunnels * 5 << " s";
}
