#include "MainRegisterProcess.h"
#include "PeerConnection.h"
#include "PeerTestClient.h"
#include "RemoteServerProcess.h"
#include "ryException.h"
#include "ryStopWatch.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// How the peer servers hold out against clients that take a slot and give nothing back:
// silent or stalling connections, clients that never read, junk and oversized requests, and a
// stop while connections hang.
namespace {

// Long enough for anything that is on its way, short of "hangs for minutes".
constexpr int kPatienceMs = PeerTestClient::kPatienceMs;

// A raw TCP connection from a chosen loopback address, for clients that do what no real
// client does.
class RawConnection {
public:
    RawConnection(const char* fromAddress, int port) : mFd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, fromAddress, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(mFd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            ADD_FAILURE() << "connect from " << fromAddress << ": errno " << errno;
    }
    ~RawConnection() {
        if (mFd >= 0)
            close(mFd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False when the server no longer takes bytes.
    bool Send(const std::string& bytes) {
        return send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // True when the server closed the connection within ms (what it sent is skipped).
    bool ClosedWithin(int ms) {
        ryStopWatch watch;
        watch.Start();
        while (watch.Elapsed() < ms) {
            pollfd wait{mFd, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = recv(mFd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return true;
        }
        return false;
    }

private:
    int mFd;
};

// Waits until the log holds text; the log then.
std::string AwaitLog(const PeerProcess& server, const std::string& text, int ms = kPatienceMs) {
    std::string log = server.Log();
    for (int waited = 0; log.find(text) == std::string::npos && waited < ms; waited += 50) {
        usleep(50000);
        log = server.Log();
    }
    return log;
}

size_t LineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

ryMessage RemoteLogin() {
    ryMessage request(ryString("login"));
    request.SetField("user", "support");
    request.SetField("pwd", RemoteServerProcess::kSupportPassword);
    return request;
}

ryMessage FileRequest(const char* name) {
    ryMessage request(ryString("file"));
    request.SetField("name", name);
    request.SetField("keepalive", "1");
    return request;
}

void ExpectLoginAccepted(int port) {
    PeerTestClient client(port);
    ryMessage reply;
    ASSERT_TRUE(client.Login("1001", "1234", reply));
    EXPECT_STREQ("1", reply.GetField("pinok").GetText());
}

// A main register with these [Server] keys, started for one test.
class LimitsTest : public ::testing::Test {
protected:
    void Start(const std::string& keys, int idleSeconds = 600) {
        mServer.SetServerKeys(keys);
        ASSERT_TRUE(mServer.Start(idleSeconds)) << mServer.Log();
    }
    // The stop's exit status: 0 only when the program ended on its own within the patience.
    int Stop() {
        mStopped = true;
        return mServer.Stop();
    }
    void TearDown() override {
        if (!mStopped) {
            EXPECT_EQ(0, Stop()) << mServer.Log();
        }
    }

    MainRegisterProcess mServer;
    bool mStopped = false;
};

TEST_F(LimitsTest, SilentFloodFromOneAddressLeavesRoomForALogin) {
    Start("MaxConnections = 100\nMaxConnectionsPerAddress = 10\n");
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 100; ++i)
        flood.push_back(std::make_unique<RawConnection>("127.0.0.2", mServer.TcpPort()));
    ExpectLoginAccepted(mServer.TcpPort());
    // All but the first ten were refused at once; the refusals are summed up in the log.
    int refused = 0;
    for (auto& connection : flood)
        refused += connection->ClosedWithin(10) ? 1 : 0;
    EXPECT_GE(refused, 85);
    std::string log = mServer.Log();
    EXPECT_NE(std::string::npos, log.find("too many from one address")) << log;
    EXPECT_LT(log.find("refused so far"), log.size());
}

// Clients that never send a valid request: each loses its connection at the first-request
// time, although the idle time is long.
TEST_F(LimitsTest, ConnectionsWithoutAValidRequestEndEarly) {
    Start("FirstRequestMs = 300\n");
    struct Case {
        const char* name;
        std::string stream; // sent every 100 ms
    };
    const Case cases[] = {{"silent", ""}, {"form feeds", "\f"}, {"empty frames", "\f\f\f\f"}};
    for (const Case& c : cases) {
        RawConnection connection("127.0.0.3", mServer.TcpPort());
        bool closed = false;
        for (int waited = 0; !closed && waited < kPatienceMs; waited += 100) {
            if (!c.stream.empty())
                connection.Send(c.stream);
            closed = connection.ClosedWithin(100);
        }
        EXPECT_TRUE(closed) << c.name;
    }
    ExpectLoginAccepted(mServer.TcpPort());
}

TEST_F(LimitsTest, EmptyFramesDoNotKeepALoggedInConnectionAlive) {
    Start("", 1);
    PeerTestClient client(mServer.TcpPort());
    ryMessage reply;
    ASSERT_TRUE(client.Login("1001", "1234", reply));
    bool closed = false;
    for (int waited = 0; !closed && waited < kPatienceMs; waited += 200) {
        try {
            client.Socket().Write("\f");
            client.Socket().ReadMessage(reply, "\f", 200);
        } catch (const ryException&) {
            closed = true;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_NE(std::string::npos, AwaitLog(mServer, "no request for 1000 ms").find("1000 ms"));
}

// Junk costs a few log lines however much of it comes.
TEST_F(LimitsTest, AMegabyteOfJunkAddsAFewLogLines) {
    // Sanitizer builds take many seconds for a megabyte of junk: neither the first-request
    // time nor the waits below may end the connection meanwhile.
    constexpr int kJunkPatienceMs = 120000;
    Start("FirstRequestMs = 600000\n");
    struct Case {
        const char* name;
        char unit[8];
        const char* summary;
    };
    const Case cases[] = {{"form feeds", "\f", "1048576 empty"},
                          {"unknown requests", "x\f", "524288 unknown"}};
    for (const Case& c : cases) {
        size_t before = LineCount(mServer.Log());
        {
            PeerTestClient client(mServer.TcpPort());
            std::string junk;
            while (junk.size() < 1024 * 1024)
                junk += c.unit;
            client.Socket().Write(junk.c_str());
            client.Socket().WriteMessage(PeerTestClient::LoginRequest("1001", "1234"), "\f");
            ryMessage reply;
            ASSERT_TRUE(client.Socket().ReadMessage(reply, "\f", kJunkPatienceMs)) << c.name;
            EXPECT_STREQ("1", reply.GetField("pinok").GetText()) << c.name;
        }
        std::string log = AwaitLog(mServer, c.summary, kJunkPatienceMs);
        EXPECT_NE(std::string::npos, log.find(c.summary)) << c.name;
        EXPECT_LE(LineCount(log), before + 12) << c.name << "\n" << log.substr(0, 3000);
    }
}

// Requests with more fields than any real one are refused before they are parsed; the
// connection goes on.
TEST_F(LimitsTest, RequestsWithTooManyFieldsAreRefused) {
    Start("");
    struct Case {
        int extraFields;
        bool answered;
    };
    const int loginFields = PeerTestClient::LoginRequest("1002", "5678").GetFieldCount();
    const Case cases[] = {{PeerConnection::kMaxRequestFields - loginFields, true},
                          {PeerConnection::kMaxRequestFields - loginFields + 1, false},
                          {1000, false}};
    PeerTestClient client(mServer.TcpPort());
    for (const Case& c : cases) {
        // Bert (1002) with padding, then Anna (1001): the first reply tells whether the
        // padded request was answered.
        ryMessage padded = PeerTestClient::LoginRequest("1002", "5678");
        for (int i = 0; i < c.extraFields; ++i)
            padded.SetField(("f" + std::to_string(i)).c_str(), "1");
        client.Socket().WriteMessage(padded, "\f");
        ryMessage reply;
        ASSERT_TRUE(client.Login("1001", "1234", reply)) << c.extraFields;
        EXPECT_STREQ(c.answered ? "1002" : "1001", reply.GetField("mitarbnr").GetText())
            << c.extraFields;
        if (c.answered) {
            ASSERT_TRUE(client.Socket().ReadMessage(reply, "\f", kPatienceMs));
        }
    }
    client.Socket().Close();
    std::string log = AwaitLog(mServer, "2 with more than 64 fields");
    EXPECT_NE(std::string::npos, log.find("2 with more than 64 fields")) << log;
}

// A request with a NUL byte would be read as the text before it: it is refused whole, and the
// connection goes on.
TEST_F(LimitsTest, RequestsWithANulByteAreRefusedWhole) {
    Start("");
    PeerTestClient client(mServer.TcpPort());
    // Bert (1002), complete before the NUL, then Anna (1001): the first reply tells whether
    // Bert's request was answered.
    std::string bert = PeerTestClient::LoginRequest("1002", "5678").ToText().GetText();
    bert += std::string(1, '\0') + "\tinstname\tx\f";
    client.Socket().Write(bert.data(), int32_t(bert.size()));
    ryMessage reply;
    ASSERT_TRUE(client.Login("1001", "1234", reply));
    EXPECT_STREQ("1001", reply.GetField("mitarbnr").GetText());
    client.Socket().Close();
    std::string log = AwaitLog(mServer, "1 with a NUL byte");
    EXPECT_NE(std::string::npos, log.find("1 with a NUL byte")) << log;
}

// Connections stuck in writes to clients that never read: the stop wakes them all at once.
TEST_F(LimitsTest, StopEndsPromptlyWithConnectionsStuckInWrites) {
    constexpr int kStuck = 20;
    Start("SendTimeoutMs = 600000\nMaxConnectionsPerAddress = 100\n");
    mServer.PutFile("Big", std::string(16 * 1024 * 1024, 'b'));
    std::vector<std::unique_ptr<PeerTestClient>> stuck;
    for (int i = 0; i < kStuck; ++i) {
        stuck.push_back(std::make_unique<PeerTestClient>(mServer.TcpPort()));
        ryMessage reply;
        ASSERT_TRUE(stuck.back()->Login("1001", "1234", reply));
        stuck.back()->Socket().WriteMessage(FileRequest("Big"), "\f");
    }
    // Every connection has begun its download, so each is in a write that cannot finish.
    std::string log = mServer.Log();
    for (int waited = 0; waited < kPatienceMs; waited += 50) {
        size_t serving = 0;
        for (size_t at = log.find("FileService::Serve"); at != std::string::npos;
             at = log.find("FileService::Serve", at + 1))
            ++serving;
        if (serving >= size_t(kStuck))
            break;
        usleep(50000);
        log = mServer.Log();
    }
    usleep(500000);
    ryStopWatch watch;
    watch.Start();
    EXPECT_EQ(0, Stop()) << mServer.Log();
    RecordProperty("StopMs", watch.Elapsed());
    EXPECT_EQ(std::string::npos, mServer.Log().find("did not end"));
}

// A TLS client that asks for a large file and never reads loses its connection at the send
// timeout; another client is served meanwhile.
TEST(RemoteServerLimits, ClientThatNeverReadsIsDropped) {
    RemoteServerProcess server;
    server.SetServerKeys("SendTimeoutMs = 300\nMaxConnectionsPerAddress = 100\n");
    ASSERT_TRUE(server.Start(600)) << server.Log();
    server.PutFile("Big", std::string(32 * 1024 * 1024, 'b'));
    PeerTestClient reader(server.TcpPort(), server.Fingerprint());
    ryMessage reply;
    ASSERT_TRUE(reader.Exchange(RemoteLogin(), reply));
    ASSERT_STREQ("granted", reply.GetField("access").GetText());
    reader.Socket().WriteMessage(FileRequest("Big"), "\f");
    std::string log = AwaitLog(server, "took no data");
    EXPECT_NE(std::string::npos, log.find("took no data")) << log;
    PeerTestClient other(server.TcpPort(), server.Fingerprint());
    ASSERT_TRUE(other.Exchange(RemoteLogin(), reply));
    EXPECT_STREQ("granted", reply.GetField("access").GetText());
    EXPECT_EQ(0, server.Stop()) << server.Log();
}

// More connections than the server has descriptors for: those it cannot take wait or are
// closed, the listener rests instead of spinning, and once they are gone a login is served.
TEST(RemoteServerLimits, ConnectionsBeyondItsDescriptorsLeaveItServing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own runtime needs descriptors and fails when none are left.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors itself";
#endif
    RemoteServerProcess server;
    server.SetServerKeys("MaxConnections = 1000\nMaxConnectionsPerAddress = 1000\n");
    server.SetDescriptorLimit(96);
    ASSERT_TRUE(server.Start(600)) << server.Log();
    {
        std::vector<std::unique_ptr<RawConnection>> flood;
        // Within the listen queue: a connect beyond it would wait for the server.
        for (int i = 0; i < 120; ++i)
            flood.push_back(std::make_unique<RawConnection>("127.0.0.8", server.TcpPort()));
        usleep(1000000);
        EXPECT_EQ(0, kill(server.Pid(), 0)) << "the server is still there";
    }
    // The flood's connections end one by one as the server gets to them; then it serves.
    auto logsIn = [&server] {
        try {
            PeerTestClient client(server.TcpPort(), server.Fingerprint());
            ryMessage reply;
            return client.Exchange(RemoteLogin(), reply) && reply.GetField("access") == "granted";
        } catch (const ryException&) {
            return false;
        }
    };
    bool loggedIn = false;
    ryStopWatch watch;
    watch.Start();
    while (!loggedIn && watch.Elapsed() < kPatienceMs) {
        loggedIn = logsIn();
        if (!loggedIn)
            usleep(100000);
    }
    EXPECT_TRUE(loggedIn) << server.Log();
    // The shortage reaches the log a few times, not once per attempt.
    std::string log = server.Log();
    size_t shortage = 0, pos = 0;
    while ((pos = log.find("Too many open files", pos)) != std::string::npos)
        ++shortage, ++pos;
    EXPECT_GE(shortage, 1u) << log;
    EXPECT_LE(shortage, 5u) << log;
    EXPECT_EQ(0, server.Stop()) << log;
}

// Requests the remote server does not know each get their error reply, but only their count
// reaches the log.
TEST(RemoteServerLimits, UnknownRequestsAreAnsweredAndLoggedOnlyInCounts) {
    constexpr int kJunk = 5000;
    RemoteServerProcess server;
    ASSERT_TRUE(server.Start(600)) << server.Log();
    size_t before = LineCount(server.Log());
    {
        PeerTestClient client(server.TcpPort(), server.Fingerprint());
        std::string junk;
        for (int i = 0; i < kJunk; ++i)
            junk += "x\f";
        client.Socket().Write(junk.c_str());
        int errors = 0;
        ryMessage reply;
        while (errors < kJunk && client.Socket().ReadMessage(reply, "\f", kPatienceMs) &&
               reply.IsNamed("error"))
            ++errors;
        EXPECT_EQ(kJunk, errors);
        EXPECT_STREQ("Unbekannte Anfrage: x", reply.GetField("text").GetText());
    }
    std::string log = AwaitLog(server, "5000 unknown");
    EXPECT_NE(std::string::npos, log.find("5000 unknown")) << log.substr(0, 3000);
    EXPECT_LE(LineCount(log), before + 12) << log.substr(0, 3000);
    EXPECT_EQ(0, server.Stop()) << server.Log();
}

// A TLS handshake left half done, or done and followed by nothing but form feeds, ends at the
// first-request time.
TEST(RemoteServerLimits, StalledHandshakeAndEmptyFramesEndEarly) {
    RemoteServerProcess server;
    server.SetServerKeys("FirstRequestMs = 300\nMaxConnectionsPerAddress = 100\n");
    ASSERT_TRUE(server.Start(600)) << server.Log();
    RawConnection half("127.0.0.4", server.TcpPort());
    // The start of a TLS record header: a handshake that never goes on.
    half.Send(std::string("\x16\x03\x01", 3));
    EXPECT_TRUE(half.ClosedWithin(kPatienceMs));
    PeerTestClient feeds(server.TcpPort(), server.Fingerprint());
    bool closed = false;
    for (int waited = 0; !closed && waited < kPatienceMs; waited += 100) {
        try {
            feeds.Socket().Write("\f");
            ryMessage nothing;
            feeds.Socket().ReadMessage(nothing, "\f", 100);
        } catch (const ryException&) {
            closed = true;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, server.Stop()) << server.Log();
}

} // namespace
