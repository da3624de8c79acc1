/*
 * Runs the remote server as a real process and talks to it over TLS, checking logins, installation
 * lists, a file download, the certificate it keeps, fifty clients at once, misbehaving clients,
 * shutdown on signals and refused command lines. RemoteServerFixture starts a RemoteServerProcess
 * before each test and requires exit status 0 when it is stopped afterwards. Clients pin the
 * fingerprint the process reports, so each connection also checks the certificate. The last tests
 * need no process: LoadWith writes the same configuration, appends sections and loads it into a
 * RemoteServerConfig here. LoadError turns a thrown ryException into text, so each rejected tunnel
 * setting can be matched against its message.
 */
#include "PeerTestClient.h"
#include "RemoteServerConfig.h"
#include "RemoteServerProcess.h"
#include "ryException.h"
#include "rySockBase.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The os_user, os_desc and hostname fields are fixed, so only the user and the password vary
// between callers.
ryMessage LoginRequest(const char* user, const char* password) {
    ryMessage request(ryString("login"));
    request.SetField("user", user);
    request.SetField("pwd", password);
    request.SetField("os_user", "Test");
    request.SetField("os_desc", "Linux");
    request.SetField("hostname", "desk");
    return request;
}

// A running remote server (TLS) for each test; it must end cleanly on SIGTERM after the test.
class RemoteServerFixture : public ::testing::Test {
protected:
    // Long enough for a slow machine, unless a test waits for idle connections to end.
    virtual int IdleSeconds() const { return 30; }
    // IdleSeconds is virtual and called here, after construction, so a subclass's shorter timeout
    // takes effect. ASSERT ends the test before its body runs when the start fails, and the server
    // log is printed with the failure.
    void SetUp() override { ASSERT_TRUE(mServer.Start(IdleSeconds())) << mServer.Log(); }
    // Stop returns the process's exit status; anything but 0 means the server did not end cleanly.
    void TearDown() override { EXPECT_EQ(0, mServer.Stop()) << mServer.Log(); }

    // Each call opens a new connection that pins the fingerprint the running server reported. The
    // constructor throws ryException when the certificate does not match, as the mismatched pin
    // further down shows.
    std::unique_ptr<PeerTestClient> Connect() {
        return std::make_unique<PeerTestClient>(mServer.TcpPort(), mServer.Fingerprint());
    }

    // Tests may stop and start it again (see KeepsOneCertificateWhoseFingerprintItPrints), and
    // TearDown still expects a clean stop of whatever process is running then.
    RemoteServerProcess mServer;
};

using RemoteServer = RemoteServerFixture;

TEST_F(RemoteServer, ServesTlsClientsThatPinItsCertificate) {
    // The content is arbitrary. On a mismatch only the received size is printed, which shows a
    // truncated or padded download without dumping 20000 bytes.
    std::string program(20000, 'r');
    mServer.PutFile("RemoteAdmin", program);
    auto client = Connect();
    EXPECT_TRUE(client->Socket().IsSSLConnected());
    ryMessage reply;
    ASSERT_TRUE(
        client->Exchange(LoginRequest("support", RemoteServerProcess::kSupportPassword), reply));
    EXPECT_STREQ("granted", reply.GetField("access").GetText());
    ASSERT_TRUE(client->Exchange(ryMessage(ryString("getinstallations")), reply));
    // List items are joined by backspace; the support user sees all three installations.
    EXPECT_STREQ("1001\b1002\b1003", reply.GetField("ids").GetText());
    ryMessage first;
    std::string content;
    // Download puts the first reply into first and the whole file into content.
    ASSERT_TRUE(client->Download("RemoteAdmin", "", first, content));
    EXPECT_TRUE(content == program) << content.size() << " bytes";

    // A client that pins another certificate does not talk to this server.
    std::string other(95, '0');
    // Builds a string shaped like a colon-separated fingerprint: 95 characters with a colon at
    // indices 2, 5, …, 92, which gives 31 colons between 32 two-character groups. It only has to
    // differ from the server's fingerprint.
    for (size_t i = 2; i < other.size(); i += 3)
        other[i] = ':';
    EXPECT_THROW(PeerTestClient(mServer.TcpPort(), other), ryException);

    // The password is sent in a login request and installation 1001's key goes out in the
    // installation lists. Neither may appear in the server log, and the pwd field must appear
    // masked instead.
    std::string log = mServer.Log();
    EXPECT_EQ(std::string::npos, log.find(RemoteServerProcess::kSupportPassword)) << log;
    EXPECT_EQ(std::string::npos, log.find("key-nord")) << log;
    EXPECT_NE(std::string::npos, log.find("pwd=***")) << log;
}

TEST_F(RemoteServer, KeepsOneCertificateWhoseFingerprintItPrints) {
    std::string certificate = mServer.DataFolder() + "/server.crt";
    // The fingerprint computed from the certificate file in the data folder must equal the one the
    // running process reported.
    EXPECT_EQ(mServer.Fingerprint(),
              rySockBase::CertificateFingerprint(certificate.c_str()).GetText());
    std::string output;
    // RunToEnd runs the server binary with the given arguments and standard input, collects its
    // output and returns its exit status.
    ASSERT_EQ(0,
              RemoteServerProcess::RunToEnd("--fingerprint " + mServer.ConfigPath(), "", output));
    EXPECT_EQ("fingerprint " + mServer.Fingerprint() + "\n", output);
    struct stat key {};
    // The mask 0777 drops the file-type bits, so only the permission bits are compared: owner read
    // and write, nothing for group or others.
    ASSERT_EQ(0, stat((mServer.DataFolder() + "/server.key").c_str(), &key));
    EXPECT_EQ(0600u, key.st_mode & 0777u);
    // A new start finds key and certificate and keeps them.
    std::string fingerprint = mServer.Fingerprint();
    // Stopping and starting again with the same data folder must reuse the existing key and
    // certificate, so the fingerprint stays the same.
    ASSERT_EQ(0, mServer.Stop());
    ASSERT_TRUE(mServer.Start(IdleSeconds())) << mServer.Log();
    EXPECT_EQ(fingerprint, mServer.Fingerprint());
}

TEST_F(RemoteServer, FiftyConcurrentClientsAreAllServed) {
    // Even and odd indices alternate between the support user and the guest, so each user's list
    // is checked 25 times.
    const int kClients = 50;
    // Atomic because all client threads increment it at once.
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // Any ryException only leaves served short. An exception escaping a std::thread would
            // call std::terminate and end the whole test run.
            try {
                auto client = Connect();
                // Administrators see three installations and guests only 1002, so a reply meant
                // for another connection would fail the comparison.
                bool admin = i % 2 == 0;
                ryMessage login, list;
                // A client counts as served only if both exchanges succeed and both replies carry
                // the values expected for its user.
                if (client->Exchange(LoginRequest(admin ? "support" : "gast",
                                                  admin ? RemoteServerProcess::kSupportPassword
                                                        : RemoteServerProcess::kGastPassword),
                                     login) &&
                    client->Exchange(ryMessage(ryString("getinstallations")), list) &&
                    login.GetField("access") == "granted" &&
                    list.GetField("ids") == (admin ? "1001\b1002\b1003" : "1002"))
                    ++served;
            } catch (const ryException&) {
            }
        });
    // Every thread is joined before served is read, so the count is final.
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(kClients, served.load());
}

class RemoteServerBadClients : public RemoteServerFixture {
protected:
    // Two seconds, so that connections which never send a complete request are dropped while the
    // test waits for them.
    int IdleSeconds() const override { return 2; }
};

TEST_F(RemoteServerBadClients, DisturbNobodyElse) {
    // Connects and never starts TLS; another speaks plain text to the TLS port.
    PeerTestClient silent(mServer.TcpPort());
    // This connection and the silent one are made without a fingerprint: neither performs the TLS
    // handshake before using the socket.
    PeerTestClient plain(mServer.TcpPort());
    // Fields are separated by tabs and a form feed ends a message, the same delimiter ReadMessage
    // is given below.
    plain.Socket().Write("login\tuser\tsupport\tpwd\tx\f");
    // Sends a frame far longer than any request: the server drops this connection, perhaps
    // while the rest is still on its way.
    auto flooding = Connect();
    // The server may close the connection while the 64 KiB are still being written. The catch lets
    // the test go on to check the other connections.
    try {
        flooding->Socket().Write(std::string(64 * 1024, 'x').c_str());
    } catch (const ryException&) {
    }
    // Garbage on an otherwise good connection gets error replies.
    auto good = Connect();
    // A request with an unreadable name on a working TLS connection gets an error reply, and the
    // connection must still serve the login that follows.
    good->Socket().Write("\x01\x02\tbinary\f");
    ryMessage reply;
    // kPatienceMs bounds the wait, so a server that never answers fails the test instead of
    // hanging it.
    ASSERT_TRUE(good->Socket().ReadMessage(reply, "\f", PeerTestClient::kPatienceMs));
    EXPECT_STREQ("error", reply.GetName().GetText());
    ASSERT_TRUE(
        good->Exchange(LoginRequest("support", RemoteServerProcess::kSupportPassword), reply));
    EXPECT_STREQ("granted", reply.GetField("access").GetText());
    // A getlogins reply after the error shows that the connection kept working.
    ASSERT_TRUE(good->Exchange(ryMessage(ryString("getlogins")), reply));
    EXPECT_STREQ("getlogins", reply.GetName().GetText());

    // Each read below raises when it finds the connection closed by the server.
    for (PeerTestClient* closed : {flooding.get(), &plain, &silent}) {
        ryMessage nothing;
        // The loop runs over the flooding, plain and silent connections. Each must already be
        // closed by the server, at the latest once the two idle seconds have passed.
        EXPECT_THROW(closed->Socket().ReadMessage(nothing, "\f", PeerTestClient::kPatienceMs),
                     ryException);
    }
    std::string log = mServer.Log();
    EXPECT_NE(std::string::npos, log.find("Frame longer than")) << log;
    // The two idle seconds of this fixture appear in the log as 2000 ms.
    EXPECT_NE(std::string::npos, log.find("request for 2000 ms")) << log;
}

TEST(RemoteServerSignals, EndCleanlyWithClientsConnected) {
    // Each signal gets a fresh server with a logged-in client still connected. The server must
    // still end with status 0 and log that it stopped.
    for (int signal : {SIGTERM, SIGINT}) {
        RemoteServerProcess server;
        ASSERT_TRUE(server.Start(30)) << server.Log();
        PeerTestClient client(server.TcpPort(), server.Fingerprint());
        ryMessage reply;
        ASSERT_TRUE(
            client.Exchange(LoginRequest("gast", RemoteServerProcess::kGastPassword), reply));
        // Stop sends the given signal and returns the exit status.
        EXPECT_EQ(0, server.Stop(signal)) << server.Log();
        EXPECT_NE(std::string::npos, server.Log().find("RemoteServer: stopped"));
    }
}

TEST(RemoteServerCommandLine, RefusesWhatItCannotRun) {
    RemoteServerProcess broken;
    // Starts from the valid test configuration and then appends an installation whose State value
    // cannot be read.
    broken.WriteConfig(30);
    {
        // The temporary stream is closed at the end of this block, so the line is on disk before
        // the server reads the file.
        std::ofstream(broken.ConfigPath(), std::ios::app)
            << "[Installation.1004]\nState = gestern\n";
    }
    // Each argument list must make the server exit with a nonzero status and print text containing
    // message. The message names the bad setting, a missing argument or the path it could not use.
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"", "usage"},
        {"--fingerprint", "usage"},
        {"--unknown", "usage"},
        {"a.ini b.ini", "usage"},
        {"/nonexistent/remoteserver.ini", "morvana-remoteserver:"},
        {"--fingerprint /nonexistent/remoteserver.ini", "morvana-remoteserver:"},
        {broken.ConfigPath(), "[Installation.1004] State = 'gestern'"},
        {"--journal-summary", "needs the journal file"},
        {"--journal-summary /nonexistent/journal.jsonl", "cannot read /nonexistent/journal"},
        {"--journal-summary j --since yesterday", "is no UTC time"},
    };
    for (const Case& c : cases) {
        std::string output;
        // Runs with empty standard input, so no case can wait for typed input.
        EXPECT_NE(0, RemoteServerProcess::RunToEnd(c.arguments, "", output)) << c.arguments;
        EXPECT_NE(std::string::npos, output.find(c.message)) << c.arguments << ": " << output;
    }
    std::string output;
    // The password is given on standard input, and the hash must start at position 0 of the output
    // with the scheme name and 100000.
    ASSERT_EQ(0, RemoteServerProcess::RunToEnd("--hash-password", "geheim\n", output)) << output;
    EXPECT_EQ(0u, output.find("pbkdf2-sha256$100000$")) << output;
}

// Base64 of 32 and of 15 bytes.
const char* const kTunnelKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
// Short of the 16 bytes a tunnel key needs, so a configuration using it is rejected.
const char* const kShortKey = "MDEyMzQ1Njc4OWFiY2Rl";

// The test server's configuration with extra sections after it, loaded in this process.
void LoadWith(const std::string& extra, RemoteServerConfig& config) {
    // A new RemoteServerProcess gives each call its own configuration file; nothing is started.
    // Load throws ryException when a setting is bad, which LoadError relies on.
    RemoteServerProcess files;
    files.WriteConfig(30);
    { std::ofstream(files.ConfigPath(), std::ios::app) << extra; }
    config.Load(files.ConfigPath().c_str());
}

// The error text of loading the configuration with extra; empty when it loads.
std::string LoadError(const std::string& extra) {
    // Caught errors return their text and a clean load returns empty, so callers only search the
    // result for the expected message.
    RemoteServerConfig config;
    try {
        LoadWith(extra, config);
    } catch (const ryException& e) {
        return e.GetText().GetText();
    }
    return "";
}

TEST(RemoteServerConfig, TunnelSettingsBecomePlainData) {
    RemoteServerConfig config;
    // 1004 shares its address with 1001, which offers no tunnels; 1005 and the admin tunnel
    // share the port on other addresses.
    LoadWith(std::string("[Installation.1004]\nIp = 127.0.0.2\nPort = 2004\nKey = ") + kTunnelKey +
                 "\nTargets = localhost:22=127.0.0.1:22022, 127.0.0.1:1799\n"
                 "[Installation.1005]\nIp = 127.0.0.3\nPort = 2004\nKey = " +
                 kTunnelKey +
                 "\nTargets = localhost:80=127.0.0.1:28080\n"
                 "[AdminTunnel]\nKey = " +
                 kTunnelKey +
                 "\nTargets = localhost:5432=127.0.0.1:25432\n"
                 "[LoginTunnel]\nTargets = localhost:5910=127.0.0.1:25910\n",
             config);
    const Installation* offering = config.FindInstallation(1004);
    const Installation* listed = config.FindInstallation(1001);
    ASSERT_TRUE(offering && listed);
    EXPECT_TRUE(offering->OffersTunnels());
    // key keeps the Base64 text as configured, while tunnelKey holds the bytes it decodes to.
    EXPECT_EQ("0123456789abcdef0123456789abcdef", std::string(offering->tunnelKey.GetText()));
    EXPECT_STREQ(kTunnelKey, offering->key.GetText());
    EXPECT_FALSE(listed->OffersTunnels());
    EXPECT_STREQ("key-nord", listed->key.GetText());
    EXPECT_TRUE(listed->tunnelKey.IsEmpty());
    EXPECT_TRUE(config.adminTunnel.enabled);
    // The AdminTunnel section sets neither BindAddress nor Port, so these are the values it gets
    // without them.
    EXPECT_STREQ("127.0.0.1", config.adminTunnel.bindAddress.GetText());
    EXPECT_EQ(2004, config.adminTunnel.port);
    // 32 is the decoded length of the configured key, not the length of its Base64 text.
    EXPECT_EQ(32, config.adminTunnel.key.GetLength());
    struct Case {
        const TunnelTargets& targets;
        const char* target;
        // A zero in the table means Resolve must refuse the target and leave port at 0.
        int port; // 0: refused
    } cases[] = {
        {offering->targets, "localhost:22", 22022},
        {offering->targets, "127.0.0.1:1799", 1799},
        {offering->targets, "localhost:5910", 0},
        {config.adminTunnel.targets, "localhost:5432", 25432},
        {config.adminTunnel.targets, "localhost:22", 0},
        {config.loginTunnelTargets, "localhost:5910", 25910},
        {config.loginTunnelTargets, "localhost:5432", 0},
    };
    for (const Case& c : cases) {
        ryString host;
        int port = 0;
        EXPECT_EQ(c.port != 0, c.targets.Resolve(c.target, host, port)) << c.target;
        EXPECT_EQ(c.port, port) << c.target;
    }
    // Without the sections nothing is tunnelled.
    RemoteServerConfig plain;
    // With nothing appended, no admin tunnel is enabled and no login tunnel targets exist.
    LoadWith("", plain);
    EXPECT_FALSE(plain.adminTunnel.enabled);
    EXPECT_TRUE(plain.loginTunnelTargets.IsEmpty());
    // An AdminTunnel section without Targets stays disabled, and its too-short key is not even
    // rejected; the bad-settings test shows the same key is refused once Targets is present.
    LoadWith("[AdminTunnel]\nPort = 2010\nKey = short\n", plain);
    EXPECT_FALSE(plain.adminTunnel.enabled);
}

TEST(RemoteServerConfig, BadTunnelSettingsAreRejectedNamingTheSection) {
    const std::string key = std::string("\nKey = ") + kTunnelKey + "\n";
    // A valid installation section except for Targets, which each case appends.
    const std::string ost = "[Installation.1004]\nIp = 127.0.0.5\nPort = 2004" + key;
    const std::string admin = "[AdminTunnel]\nTargets = localhost:5432=127.0.0.1:25432\n";
    // Each case appends extra to the configuration; the loading error must contain error, which
    // starts with the offending section and setting.
    struct Case {
        std::string extra;
        const char* error;
    } cases[] = {
        {ost + "Targets = localhost:22=\n",
         "[Installation.1004] Targets = 'localhost:22=' is not a list of targets: "
         "'localhost:22=' is neither host:port nor host:port=host:port"},
        {ost + "Targets = a:1, a:22x\n", "[Installation.1004] Targets = 'a:1, a:22x'"},
        {ost + "Targets = A:1 a:1=b:2\n", "'a:1=b:2' names a:1 a second time"},
        {"[Installation.1004]\nIp = 127.0.0.5\nPort = 2004\nKey = " + std::string(kShortKey) +
             "\nTargets = a:1\n",
         "[Installation.1004] Key = '***' is no Base64 key of at least 16 bytes"},
        {"[Installation.1004]\nIp = 127.0.0.5\nPort = 2004\nKey = key-ost-long-enough-for-it\n"
         "Targets = a:1\n",
         "[Installation.1004] Key = '***'"},
        {"[Installation.1004]\nIp = 127.0.0.5\nPort = 2004\nKey = " + std::string(kTunnelKey) +
             "!!\nTargets = a:1\n",
         "[Installation.1004] Key = '***'"},
        {"[Installation.1004]\nPort = 2004" + key + "Targets = a:1\n",
         "[Installation.1004] Ip = '' is no IPv4 address"},
        {"[Installation.1004]\nIp = shop.example\nPort = 2004" + key + "Targets = a:1\n",
         "[Installation.1004] Ip = 'shop.example' is no IPv4 address"},
        {"[Installation.1004]\nIp = 127.0.0.5" + key + "Targets = a:1\n",
         "[Installation.1004] Port = '0'"},
        {ost + "Targets = a:1\n[Installation.1005]\nIp = 127.0.0.5\nPort = 2004" + key +
             "Targets = b:1\n",
         "[Installation.1005] Ip:Port = '127.0.0.5:2004' is taken by the tunnel server of "
         "[Installation.1004]"},
        {ost + "Targets = a:1\n[Installation.1005]\nIp = 0.0.0.0\nPort = 2004" + key +
             "Targets = b:1\n",
         "[Installation.1005] Ip:Port = '0.0.0.0:2004' is taken by the tunnel server of "
         "[Installation.1004]"},
        {"[Installation.1004]\nIp = 127.0.0.1\nPort = 2004" + key + "Targets = a:1\n" + admin +
             key.substr(1),
         "[Installation.1004] Ip:Port = '127.0.0.1:2004' is taken by the tunnel server of "
         "[AdminTunnel]"},
        {admin, "[AdminTunnel] Key = '***'"},
        {admin + "Key = " + kShortKey + "\n", "[AdminTunnel] Key = '***'"},
        {admin + key.substr(1) + "Port = 70000\n",
         "[AdminTunnel] Port = '70000' is not a number from 1 to 65535"},
        {admin + key.substr(1) + "Port = 0\n", "[AdminTunnel] Port = '0'"},
        {admin + key.substr(1) + "BindAddress = localhost\n",
         "[AdminTunnel] BindAddress = 'localhost' is no IPv4 address"},
        {"[AdminTunnel]\nTargets = localhost" + key, "[AdminTunnel] Targets = 'localhost'"},
        {"[LoginTunnel]\nTargets = localhost:5910=127.0.0.1\n",
         "[LoginTunnel] Targets = 'localhost:5910=127.0.0.1'"},
    };
    for (const Case& c : cases) {
        // LoadError returns empty on success, so a case that loads without error also fails the
        // find.
        std::string error = LoadError(c.extra);
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.extra << "\n=> " << error;
        // Keys are echoed as '***' in error messages; neither test key's text may appear in any
        // error.
        EXPECT_EQ(std::string::npos, error.find(kTunnelKey)) << error;
        EXPECT_EQ(std::string::npos, error.find(kShortKey)) << error;
    }
}

} // namespace
