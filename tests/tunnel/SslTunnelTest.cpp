// TLS tunnels through the demo remote server: the client sends "ssltunnel" with its target,
// key and installation; the server checks them against what it allows, connects the target,
// answers and relays raw bytes.

#include "PeerTestClient.h"
#include "RemoteServerProcess.h"
#include "TunnelFixture.h"
#include "UDTTunnelClnt.h"
#include "ryException.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tunneltest;

namespace {

#ifdef TUNNEL_TEST_SANITIZED
constexpr size_t kBulkBytes = 1024 * 1024;
#else
constexpr size_t kBulkBytes = 8 * 1024 * 1024;
#endif

// The remote server with installation 1004, whose tunnels reach the echo service as its
// localhost:22 and a closed port as its localhost:23.
class SslTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        mServer.SetExtraSections(
            "[Installation.1004]\nDesc = Ost\nIp = 127.0.0.1\nPort = " +
            std::to_string(FreePort(SOCK_DGRAM)) + "\nKey = " + kKeyBase64 +
            "\nSsl = K\nTargets = localhost:22=" + mEcho.Address() +
            ", localhost:23=127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)) + "\n");
        ASSERT_TRUE(mServer.Start(30)) << mServer.Log();
    }
    void TearDown() override { EXPECT_EQ(0, mServer.Stop()) << mServer.Log(); }

    // A tunnel opened directly; its error text when it fails, else "".
    std::string Open(const char* target, int port, const TunnelKey& key, const char* sslData,
                     const std::string& fingerprint, int32_t answerWaitMs = 15000) {
        UDTTunnelClnt tunnel(nullptr);
        tunnel.SetServerVerification(fingerprint.c_str(), "");
        tunnel.SetAnswerWait(answerWaitMs);
        try {
            tunnel.ConnectTunnel("127.0.0.1", mServer.TcpPort(), target, port, key, sslData);
        } catch (ryException& e) {
            return e.GetErrorText().GetText();
        }
        tunnel.CloseTunnel();
        return "";
    }

    TcpTarget mEcho{TcpTarget::Echo};
    RemoteServerProcess mServer;
};

TEST_F(SslTunnel, CarriesEveryByteBothWaysThroughTheRemoteServer) {
    RedirectSrv redirector(0, "127.0.0.1", mServer.TcpPort(), "localhost", 22, Key(), "1004");
    redirector.SetServerVerification(mServer.Fingerprint().c_str(), "");
    ASSERT_TRUE(redirector.Start());
    Fd local = ConnectTcp(redirector.GetPort());
    ASSERT_GE(local.Get(), 0);
    const std::string bytes = Pattern(kBulkBytes, 11);
    std::thread writer([&] { SendAll(local.Get(), bytes.data(), bytes.size()); });
    std::string echoed;
    EXPECT_TRUE(ReadExactly(local.Get(), echoed, bytes.size()));
    writer.join();
    EXPECT_TRUE(echoed == bytes) << "echoed " << echoed.size() << " of " << bytes.size();
    // The local program closes: the tunnel ends on both sides, the echo sees its end.
    local.Reset();
    EXPECT_TRUE(WaitUntil([&] { return redirector.GetTunnelCount() == 0; }));
    redirector.StopLoop();
    redirector.WaitForEnd(-1);
}

TEST_F(SslTunnel, RefusalsArriveAsTheServersText) {
    const TunnelKey key = Key();
    // Well-formed, but not the installation's key nor one the server issued.
    const TunnelKey wrongKey(ryString("QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="));
    struct Case {
        const char* what;
        const char* target;
        int port;
        TunnelKey key;
        const char* sslData;
        std::string error;
    } cases[] = {
        {"allowed", "localhost", 22, key, "1004", ""},
        {"a wrong key", "localhost", 22, wrongKey, "1004", "Tunnel nicht erlaubt"},
        {"an installation without tunnels", "localhost", 22, key, "1001", "Tunnel nicht erlaubt"},
        {"a target outside the table", "localhost", 25, key, "1004",
         "Ziel nicht erlaubt: localhost:25"},
        {"a target that does not answer", "localhost", 23, key, "1004", "Ziel nicht erreichbar"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Open(c.target, c.port, c.key, c.sslData, mServer.Fingerprint()), c.error)
            << c.what;
    // A server whose certificate is not the pinned one is never asked.
    std::string wrong = Open("localhost", 22, key, "1004",
                             "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:"
                             "66:77:88:99:AA:BB:CC:DD:EE:FF");
    EXPECT_NE(wrong, "");
    EXPECT_EQ(std::string::npos, mServer.Log().find(kKeyBase64)) << "no key in the log";
}

// A tunnel request is taken whole or not at all: with a NUL byte in its ssldata, the text
// before the NUL (a complete request the server would allow) opens nothing, and the client
// learns why.
TEST_F(SslTunnel, ARequestWithANulByteIsRefusedWhole) {
    PeerTestClient client(mServer.TcpPort(), mServer.Fingerprint());
    const std::string request =
        std::string("ssltunnel\tremotesrv\tlocalhost\tremoteport\t22\tkey\t") + kKeyBase64 +
        "\tssldata\t1004" + std::string(1, '\0') + "9\f";
    client.Socket().Write(request.data(), int32_t(request.size()));
    ryMessage answer;
    ASSERT_TRUE(client.Socket().ReadMessage(answer, "\f", kPatienceMs));
    EXPECT_STREQ("error", answer.GetName().GetText());
    EXPECT_STREQ("Ung\xfcltiges Zeichen in der Anfrage", answer.GetField("error").GetText());
    EXPECT_EQ(0, mEcho.Connections());
    client.Socket().Close();
    EXPECT_TRUE(WaitUntil([&] {
        return mServer.Log().find("1 with a NUL byte") != std::string::npos;
    })) << mServer.Log();
}

// A TLS server that takes the request and never answers.
TEST_F(SslTunnel, NoAnswerWithinTheWaitIsAConnectionError) {
    rySockSrv silent(0);
    silent.SetBindAddress("127.0.0.1");
    silent.UseSSL((mServer.DataFolder() + "/server.key").c_str(),
                  (mServer.DataFolder() + "/server.crt").c_str());
    silent.Listen();
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        rySockClnt client;
        while (!done && !silent.Accept(client, nullptr))
            usleep(10000);
        // The handshake and the request are read; no answer follows.
        ryString request;
        try {
            client.ReadBlock(request, "\f", kPatienceMs);
        } catch (ryException&) {
        }
        while (!done)
            usleep(10000);
    });
    UDTTunnelClnt tunnel(nullptr);
    tunnel.SetServerVerification(mServer.Fingerprint().c_str(), "");
    tunnel.SetAnswerWait(300);
    std::string error;
    try {
        tunnel.ConnectTunnel("127.0.0.1", silent.GetPort(), "localhost", 22, Key(), "1004");
    } catch (ryException& e) {
        error = e.GetErrorText().GetText();
    }
    done = true;
    acceptor.join();
    EXPECT_EQ(error, "Connection Error");
}

} // namespace

// The remote server whose journal cannot be written (a folder stands where its file should
// be) lets nobody in and opens no tunnel, and says why; once it can write, it serves again.
class SslTunnelUnrecorded : public SslTunnel {
protected:
    void SetUp() override {
        mkdir(mServer.DataFolder().c_str(), 0700);
        mkdir(Journal().c_str(), 0700);
        SslTunnel::SetUp();
    }
    std::string Journal() const { return mServer.DataFolder() + "/journal.jsonl"; }
};

TEST_F(SslTunnelUnrecorded, NobodyLogsInAndNoTunnelOpensUntilTheJournalCanBeWritten) {
    std::string error = Open("localhost", 22, Key(), "1004", mServer.Fingerprint());
    EXPECT_NE(error.find("Zugriffsprotokoll"), std::string::npos) << error;
    PeerTestClient client(mServer.TcpPort(), mServer.Fingerprint());
    ryMessage login(ryString("login"));
    login.SetField("user", "support");
    login.SetField("pwd", RemoteServerProcess::kSupportPassword);
    ryMessage reply;
    ASSERT_TRUE(client.Exchange(login, reply));
    EXPECT_STREQ("denied", reply.GetField("access").GetText());
    EXPECT_STREQ("unavailable", reply.GetField("reason").GetText());
    EXPECT_EQ(mEcho.Connections(), 0);
    EXPECT_NE(mServer.Log().find("journal cannot be written"), std::string::npos);

    ASSERT_EQ(rmdir(Journal().c_str()), 0);
    EXPECT_EQ(Open("localhost", 22, Key(), "1004", mServer.Fingerprint()), "");
    ASSERT_TRUE(client.Exchange(login, reply));
    EXPECT_STREQ("granted", reply.GetField("access").GetText());
}
