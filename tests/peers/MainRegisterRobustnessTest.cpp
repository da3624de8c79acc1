#include "FileService.h"
#include "MainRegisterFixture.h"
#include "PeerTestClient.h"
#include "ryException.h"

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using MainRegisterRobustness = MainRegisterFixture;

TEST_F(MainRegisterRobustness, FiftyConcurrentLoginsAreAllAnswered) {
    const int kClients = 50;
    std::atomic<int> accepted{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            try {
                PeerTestClient client(mServer.TcpPort());
                ryMessage reply;
                // Half of them the same employee: parallel attempts on one number take turns.
                bool same = i % 2 == 0;
                if (client.Login(same ? "1001" : "1003", same ? "1234" : "2468", reply) &&
                    reply.GetField("pinok") == "1")
                    ++accepted;
            } catch (const ryException&) {
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(kClients, accepted.load());
}

class MainRegisterBadClients : public MainRegisterFixture {
protected:
    int IdleSeconds() const override { return 2; }
};

TEST_F(MainRegisterBadClients, DisturbNobodyElse) {
    mServer.PutFile("Morvana", std::string(64 * FileService::kBlockSize, 'm'));
    // Connects and says nothing; another sends half a request and stops.
    PeerTestClient silent(mServer.TcpPort());
    PeerTestClient halfway(mServer.TcpPort());
    halfway.Socket().Write("login\tmitarbnr\t10");
    // Sends a frame far longer than any request: the server drops this connection.
    PeerTestClient flooding(mServer.TcpPort());
    flooding.Socket().Write(std::string(64 * 1024, 'x').c_str());
    // Asks for a large file and vanishes without reading it.
    {
        PeerTestClient vanishing(mServer.TcpPort());
        ryMessage reply;
        ASSERT_TRUE(vanishing.Login("1001", "1234", reply));
        ryMessage request(ryString("file"));
        request.SetField("name", "Morvana");
        request.SetField("keepalive", "1");
        vanishing.Socket().WriteMessage(request, "\f");
    }
    // Garbage requests on an otherwise good connection are ignored.
    PeerTestClient good(mServer.TcpPort());
    good.Socket().Write("\f\x01\x02\tbinary\f");
    ryMessage reply;
    ASSERT_TRUE(good.Login("1001", "1234", reply));
    EXPECT_STREQ("1", reply.GetField("pinok").GetText());
    ryMessage first;
    std::string content;
    ASSERT_TRUE(good.Download("Morvana", "", first, content));
    EXPECT_EQ(64u * FileService::kBlockSize, content.size());

    // The server ends the flooding connection at once and the silent ones after their idle
    // time; each read below raises when it finds the connection closed.
    for (PeerTestClient* closed : {&flooding, &silent, &halfway}) {
        ryMessage nothing;
        EXPECT_THROW(closed->Socket().ReadMessage(nothing, "\f", PeerTestClient::kPatienceMs),
                     ryException);
    }
    // The rejected frames are summed up when the good connection ends.
    good.Socket().Close();
    std::string log = mServer.Log();
    for (int waited = 0;
         log.find("rejected so far") == std::string::npos && waited < PeerTestClient::kPatienceMs;
         waited += 50) {
        usleep(50000);
        log = mServer.Log();
    }
    EXPECT_NE(std::string::npos, log.find("Frame longer than")) << log;
    EXPECT_NE(std::string::npos, log.find("request for 2000 ms")) << log;
    EXPECT_NE(std::string::npos,
              log.find("rejected so far: 1 empty, 0 with more than 64 fields, 1 unknown"))
        << log;
}

} // namespace
