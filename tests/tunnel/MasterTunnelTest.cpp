// The main register of an installation through its tunnel: the administration program's login
// travels to the demo main register, and the answer that names the database server arrives
// naming a local port whose own tunnel reaches that server.

#include "MainRegisterProcess.h"
#include "MasterRedirectSrv.h"
#include "PeerTestClient.h"
#include "TunnelFixture.h"

#include <gtest/gtest.h>

using namespace tunneltest;

namespace {

TEST(MasterTunnel, ALoginNamingTheDatabaseServerArrivesWithALocalPortThatReachesIt) {
    MainRegisterProcess mainRegister;
    ASSERT_TRUE(mainRegister.Start(30)) << mainRegister.Log();
    // The database as the installation knows it (the main register says "localhost"), served
    // here by an echo.
    TcpTarget database(TcpTarget::Echo);
    auto server = StartTunnelServer("127.0.0.1:" + std::to_string(mainRegister.TcpPort()) +
                                    ", localhost:5432=" + database.Address());
    MasterRedirectSrv redirector(0, "127.0.0.1", server->GetPort(), "127.0.0.1",
                                 mainRegister.TcpPort(), Key(), "");
    ASSERT_TRUE(redirector.Start());

    int localPort = 0;
    {
        PeerTestClient client(redirector.GetPort());
        ryMessage reply;
        ASSERT_TRUE(client.Login("1001", "1234", reply));
        EXPECT_STREQ("1", reply.GetField("permission").GetText());
        EXPECT_STREQ("shop", reply.GetField("database").GetText()) << "other fields unchanged";
        std::string named = reply.GetField("server").GetText();
        ASSERT_EQ(0u, named.rfind("localhost:", 0)) << named;
        localPort = std::stoi(named.substr(10));
        EXPECT_NE(localPort, 5432);
        // A second login on the same connection names the same service: the same port.
        ASSERT_TRUE(client.Login("1003", "2468", reply));
        EXPECT_EQ(named, reply.GetField("server").GetText());
    }
    // The administration program uses the database after its login connection has ended.
    EXPECT_TRUE(WaitUntil([&] { return redirector.GetTunnelCount() == 0; }));
    Fd db = ConnectTcp(localPort);
    ASSERT_GE(db.Get(), 0);
    const std::string query = "SELECT 1;";
    ASSERT_TRUE(SendAll(db.Get(), query.data(), query.size()));
    std::string answer;
    EXPECT_TRUE(ReadExactly(db.Get(), answer, query.size()));
    EXPECT_EQ(answer, query);
    db.Reset();
    EXPECT_EQ(1, redirector.GetNestedCount());
    redirector.StopLoop();
    redirector.WaitForEnd(-1);
    EXPECT_EQ(1, database.Connections());
}

} // namespace
