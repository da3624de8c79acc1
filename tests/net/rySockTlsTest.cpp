/*
 * Tests TLS on rySockClnt and rySockSrv: certificate fingerprints, checking the server by pinned
 * fingerprint or by CA file and host name, refusing plain-text peers, handshake and send timeouts,
 * talking to the openssl s_server tool, and event-loop reading while decrypted bytes wait inside
 * OpenSSL. The fixture makes four self-signed EC certificates once per suite in a temporary
 * directory. Each test runs a server in a thread (EchoServer or a raw peer thread) or in a child
 * process, then drives a client against it. Helper threads call Readable on the listening
 * descriptor before Accept, and each loop-based test arms a timer, so a stuck socket stops the
 * loop instead of hanging the run.
 */
#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"
#include "rySockClnt.h"
#include "rySockSrv.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp, so the openssl child gets the test program's environment.
extern char** environ;

namespace {

const int32_t kPatience = 5000; // ms a test waits for bytes that are on their way
// Ends a loop that a broken socket left waiting, so the test fails instead of hanging.
const int32_t kSafetyStopMs = 10000;
// One day in seconds, the unit for the validity offsets given to MakeCertificate.
const long kDay = 24 * 3600;

bool Readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, kPatience) == 1;
}

// Runs call and returns the ryException it throws, so a test can check its code, text and place.
// If nothing is thrown, it records a failure and returns an exception with code 0 and empty texts,
// which the caller's checks then reject.
template <class Call>
ryException Raised(Call call) {
    try {
        call();
    } catch (ryException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return ryException(0, "", "");
}

// Paths of the PEM private key and the PEM certificate written by MakeCertificate.
struct Certificate {
    std::string key;
    std::string cert;
};

// Writes an EC key and a self-signed certificate for CN=localhost with the given alternative
// names, valid from now + from until now + until seconds.
Certificate MakeCertificate(const std::string& path, const char* altNames, long from, long until) {
    // The unique_ptrs free the key and the certificate when the function returns.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    X509_set_version(x509.get(), X509_VERSION_3);
    // The static counter gives each certificate of the run its own serial number.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial++);
    // Both times are relative to now. For example, the expired certificate gets -2*kDay and -kDay,
    // so it was valid from two days ago until one day ago.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), until);
    X509_set_pubkey(x509.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // With the issuer equal to the subject, the certificate is self-signed; the extension context
    // below names it as both issuer and subject.
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
    // CA:TRUE lets a test use the certificate as its own CA file. The alternative names carry the
    // host name that verification compares.
    std::pair<int, const char*> extensions[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                {NID_subject_alt_name, altNames}};
    for (auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(x509.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(x509.get(), key.get(), EVP_sha256());
    // The key is written without a cipher or passphrase, so the server can load it unattended.
    Certificate files{path + "-key.pem", path + "-cert.pem"};
    FILE* out = fopen(files.key.c_str(), "w");
    PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    out = fopen(files.cert.c_str(), "w");
    PEM_write_X509(out, x509.get());
    fclose(out);
    return files;
}

// The certificates of the tests, made once per test program in a temporary directory.
class rySockTls : public ::testing::Test {
protected:
    // mkdtemp replaces XXXXXX with a unique name and creates the directory, so concurrent runs do
    // not share files.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/rysocktls-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        sDirectory = pattern;
        // localhost and elsewhere are valid from an hour ago for one day; expired ended a day ago;
        // future starts in a day. Together they produce each validity and name error of
        // verification.
        sLocalhost = MakeCertificate(sDirectory + "/localhost", "DNS:localhost", -3600, kDay);
        sElsewhere =
            MakeCertificate(sDirectory + "/elsewhere", "DNS:elsewhere.example", -3600, kDay);
        sExpired = MakeCertificate(sDirectory + "/expired", "DNS:localhost", -2 * kDay, -kDay);
        sFuture = MakeCertificate(sDirectory + "/future", "DNS:localhost", kDay, 2 * kDay);
    }
    // Deletes the directory and every certificate file after the suite's last test.
    static void TearDownTestSuite() { std::filesystem::remove_all(sDirectory); }

    static std::string sDirectory;
    static Certificate sLocalhost, sElsewhere, sExpired, sFuture;
};
std::string rySockTls::sDirectory;
Certificate rySockTls::sLocalhost, rySockTls::sElsewhere, rySockTls::sExpired, rySockTls::sFuture;

// A TLS server on a free loopback port whose thread serves connections one after the other
// as a server with a thread per connection does: blocking ReadMessage with a timeout, every
// message echoed.
class EchoServer {
public:
    // UseSSL comes before Listen, so each accepted connection does TLS. The thread serves exactly
    // `connections` connections in turn, and the destructor joins it. A test that makes fewer
    // connections therefore delays the destructor by kPatience for each missing one, because Serve
    // gives up on an empty wait.
    explicit EchoServer(const Certificate& certificate, int connections = 1) {
        mServer.UseSSL(certificate.key.c_str(), certificate.cert.c_str());
        mServer.Listen();
        mPort = mServer.GetPort();
        // The lambda uses mServer through this; member initialisers have already built it, and the
        // constructor body has already configured it.
        mThread = std::thread([this, connections] {
            for (int served = 0; served < connections; ++served)
                Serve();
        });
    }
    ~EchoServer() { mThread.join(); }
    int Port() const { return mPort; }

private:
    void Serve() {
        rySockClnt peer;
        // Returns when no client arrives within kPatience or Accept refuses, so a missing
        // connection never blocks the join for ever.
        if (!Readable(mServer.GetDescriptor()) || !mServer.Accept(peer, ""))
            return;
        try {
            ryMessage message;
            // Echoes each message until ReadMessage returns false after kPatience without a frame,
            // or throws; the reply uses the same terminator, so every echo comes back as one
            // frame.
            while (peer.ReadMessage(message, "\f", kPatience))
                peer.WriteMessage(message, "\f");
        } catch (ryException&) {
            // The client closed or refused the connection; either ends the service.
        }
    }

    rySockSrv mServer{0};
    int mPort = 0;
    std::thread mThread;
};

TEST_F(rySockTls, FingerprintIsTheOneTheOpensslToolPrints) {
    std::string command = "openssl x509 -fingerprint -sha256 -noout -in " + sLocalhost.cert;
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_TRUE(tool);
    char line[256] = {};
    ASSERT_TRUE(fgets(line, sizeof line, tool));
    ASSERT_EQ(0, pclose(tool));
    std::string printed = line;
    // The openssl tool prints a label, an '=' and then the fingerprint; only the part after '=' is
    // compared, with the line end removed.
    printed = printed.substr(printed.find('=') + 1);
    printed.erase(printed.find_last_not_of("\r\n") + 1);

    ryString fingerprint = rySockBase::CertificateFingerprint(sLocalhost.cert.c_str());
    EXPECT_EQ(printed, fingerprint.GetText());
    // 95 characters are 32 bytes as two hex digits each, plus 31 colons between them.
    EXPECT_EQ(95, fingerprint.GetLength());

    // A missing file and a key file with no certificate in it must both throw code -1, with the
    // file name in the text.
    for (const std::string& file : {sDirectory + "/missing.pem", sLocalhost.key}) {
        ryException e = Raised([&] { rySockBase::CertificateFingerprint(file.c_str()); });
        EXPECT_EQ(-1, e.GetCode());
        EXPECT_STREQ("rySockBase::CertificateFingerprint()", e.GetWhere().GetText());
        EXPECT_NE(std::string::npos, std::string(e.GetErrorText().GetText()).find(file));
    }
}

// Colons and letter case are ignored, so "AB:CD:0F" matches "abcd0f". A shorter value, a non-hex
// digit such as G, two empty strings and a null argument never match.
TEST(rySockTlsFingerprint, ColonsAndCaseAreIgnored) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"AB:CD:0F", "abcd0f", true},    {"AB:CD:0F", "ab:cd:0f", true},
        {"AB:CD:0F", "AB:CD:0E", false}, {"AB:CD:0F", "AB:CD", false},
        {"AB:CD:0G", "AB:CD:0G", false}, {"", "", false},
        {nullptr, "AB", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, rySockBase::FingerprintsMatch(c.a, c.b))
            << (c.a ? c.a : "null") << " / " << c.b;
}

TEST_F(rySockTls, MessagesBothWaysWithAThreadPerConnection) {
    // Two connections, because the client opens, closes and opens again at the end.
    EchoServer echo(sLocalhost, 2);
    rySockClnt client("127.0.0.1", echo.Port());
    client.UseSSL(rySockBase::CertificateFingerprint(sLocalhost.cert.c_str()).GetText(), "");
    client.Open(kPatience);
    EXPECT_TRUE(client.IsSSLEnabled());

    ryMessage upload("upload");
    // A letter set every 997 bytes, chosen by position, makes the data uneven, so a shifted or
    // lost part changes the comparison.
    std::string data(300 * 1024, 'x');
    for (size_t i = 0; i < data.size(); i += 997)
        data[i] = char('a' + i % 26);
    upload.SetField("data", data.c_str());
    // One raw Write carrying two frames; the server must still split them into two messages.
    client.Write("first\tn\t1\fsecond\tn\t2\f");
    client.WriteMessage(upload, "\f");

    ryMessage got;
    for (const char* name : {"first", "second"}) {
        ASSERT_TRUE(client.ReadMessage(got, "\f", kPatience)) << name;
        EXPECT_STREQ(name, got.GetName().GetText());
    }
    ASSERT_TRUE(client.ReadMessage(got, "\f", kPatience));
    EXPECT_STREQ("upload", got.GetName().GetText());
    EXPECT_TRUE(got.GetField("data") == data.c_str());

    // The settings stay for the next connection, which gets a handshake of its own.
    client.Close();
    // The second Open reuses the pin given by UseSSL before the first one.
    client.Open(kPatience);
    client.WriteText("again", "\f");
    ASSERT_TRUE(client.ReadMessage(got, "\f", kPatience));
    EXPECT_STREQ("again", got.GetName().GetText());
}

TEST_F(rySockTls, ServerCertificateIsCheckedByPinOrByChainAndName) {
    const std::string pin = rySockBase::CertificateFingerprint(sLocalhost.cert.c_str()).GetText();
    // bare is the pin with the colons dropped and the letters lowered.
    std::string bare;
    for (char c : pin)
        if (c != ':')
            bare += char(tolower(c));
    const std::string otherPin =
        rySockBase::CertificateFingerprint(sElsewhere.cert.c_str()).GetText();
    struct Case {
        const Certificate& server;
        std::string fingerprint;
        std::string caFile;
        const char* host;
        std::string error; // empty: the connection is made
    } cases[] = {
        {sLocalhost, pin, "", "127.0.0.1", ""},
        {sLocalhost, bare, "", "localhost", ""},
        {sExpired, rySockBase::CertificateFingerprint(sExpired.cert.c_str()).GetText(), "",
         "127.0.0.1", ""},
        {sLocalhost, otherPin, "", "localhost",
         "TLS certificate fingerprint mismatch (expected " + otherPin + ", got " + pin + ")"},
        {sLocalhost, "", sLocalhost.cert, "localhost", ""},
        {sLocalhost, "", sLocalhost.cert, "127.0.0.1",
         "TLS certificate verification failed: IP address mismatch"},
        {sElsewhere, "", sElsewhere.cert, "localhost",
         "TLS certificate verification failed: hostname mismatch"},
        {sLocalhost, "", sElsewhere.cert, "localhost",
         "TLS certificate verification failed: self-signed certificate"},
        {sExpired, "", sExpired.cert, "localhost",
         "TLS certificate verification failed: certificate has expired"},
        {sFuture, "", sFuture.cert, "localhost",
         "TLS certificate verification failed: certificate is not yet valid"},
        {sLocalhost, "", "", "localhost",
         "TLS certificate verification failed: self-signed certificate"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.server.cert + " pin '" + k.fingerprint + "' ca '" + k.caFile + "' " +
                     k.host);
        // Each case gets a one-connection server; after a refused handshake, its Serve ends
        // through the exception or the empty wait.
        EchoServer echo(k.server);
        rySockClnt client(k.host, echo.Port());
        client.UseSSL(k.fingerprint.c_str(), k.caFile.c_str());
        if (k.error.empty()) {
            client.Open(kPatience);
            client.WriteText("ping", "\f");
            ryMessage got;
            ASSERT_TRUE(client.ReadMessage(got, "\f", kPatience));
            EXPECT_STREQ("ping", got.GetName().GetText());
            continue;
        }
        // A refused server throws from Open with code -1, the exact message and the SSL_connect
        // place, and leaves the client closed.
        ryException e = Raised([&] { client.Open(kPatience); });
        EXPECT_EQ(-1, e.GetCode());
        EXPECT_EQ(k.error, e.GetErrorText().GetText());
        EXPECT_STREQ("rySockClnt::Open() SSL_connect()", e.GetWhere().GetText());
        EXPECT_FALSE(client.IsOpen());
    }
}

// UseSSL checks its settings at once: a pin that is too short or not hex, or a CA file that cannot
// be loaded, throws before any connection and leaves TLS off.
TEST(rySockTlsSettings, MalformedPinAndMissingCaFileAreRefused) {
    struct Case {
        const char* fingerprint;
        const char* caFile;
        const char* error;
        const char* where;
    } cases[] = {
        {"AB:CD", "", "Invalid certificate fingerprint AB:CD", "rySockClnt::UseSSL()"},
        {"not hex", "", "Invalid certificate fingerprint not hex", "rySockClnt::UseSSL()"},
        {"", "/nonexistent/ca.pem", "Cannot load the CA file /nonexistent/ca.pem",
         "rySockClnt::UseSSL() SSL_CTX_load_verify_locations()"},
    };
    for (const Case& k : cases) {
        // Port 1 is never contacted; the client is only configured.
        rySockClnt client("127.0.0.1", 1);
        ryException e = Raised([&] { client.UseSSL(k.fingerprint, k.caFile); });
        EXPECT_EQ(-1, e.GetCode());
        EXPECT_STREQ(k.error, e.GetErrorText().GetText());
        EXPECT_STREQ(k.where, e.GetWhere().GetText());
        EXPECT_FALSE(client.IsSSLEnabled());
    }
    rySockSrv server(0);
    // The server's UseSSL fails at its key-loading step when the files are missing.
    ryException e = Raised([&] { server.UseSSL("/nonexistent/key.pem", "/nonexistent/c.pem"); });
    EXPECT_STREQ("Error SSL", e.GetErrorText().GetText());
    EXPECT_STREQ("SSL_CTX_use_RSAPrivateKey_file()", e.GetWhere().GetText());
}

// A TLS client meets a plain TCP peer that sends text, closes, stays silent or trickles bytes.
// With SetHandshakeWait(200), the silent and trickling peers end the handshake with code 2 after
// 200 ms; the other two end it with -1.
TEST_F(rySockTls, PlainTcpServerFailsTheHandshakeInBoundedTime) {
    enum Behaviour { kGreets, kCloses, kSilent, kTrickles };
    struct Case {
        Behaviour behaviour;
        int32_t code;
        const char* errorStart;
        const char* where;
    } cases[] = {
        {kGreets, -1, "TLS error: ", "rySockClnt::Open() SSL_connect()"},
        {kCloses, -1, "TLS connection closed by the peer", "rySockClnt::Open() SSL_connect()"},
        {kSilent, 2, "No answer to the TLS handshake within 200 ms",
         "rySockClnt::Open() SSL_connect() no answer"},
        // The start of a record, then a byte every 20 ms: the handshake still ends in time.
        {kTrickles, 2, "No answer to the TLS handshake within 200 ms",
         "rySockClnt::Open() SSL_connect() no answer"},
    };
    for (const Case& k : cases) {
        rySockSrv server(0);
        server.Listen();
        // Plays the plain-TCP peer for the current behaviour.
        std::thread plain([&] {
            rySockClnt peer;
            if (!Readable(server.GetDescriptor()) || !server.Accept(peer, ""))
                return;
            if (k.behaviour == kGreets)
                peer.WriteText("hello, plain text here", "\r\n");
            if (k.behaviour == kTrickles) {
                // Five bytes that open a record, then one byte every 20 ms, for at most
                // kPatience/20 = 250 sends (5 s). MSG_NOSIGNAL keeps a send to the closed client
                // from raising SIGPIPE, and a failed send ends the loop.
                peer.Write("\x16\x03\x03\x40\x00", 5);
                for (int sent = 0; sent < kPatience / 20; ++sent) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (send(peer.GetDescriptor(), "\x02", 1, MSG_NOSIGNAL) != 1)
                        break;
                }
                return;
            }
            // Reads the client's hello before closing, so that the close is an orderly one.
            char area[4096];
            bool open = true;
            // Goes on reading until the client closes or stays silent for kPatience; for kCloses,
            // the first read ends the loop.
            while (open && peer.WaitForData(kPatience, false))
                open = peer.Read(area, sizeof area, false) >= 0 && k.behaviour != kCloses;
        });
        rySockClnt client("localhost", server.GetPort());
        client.UseSSL(rySockBase::CertificateFingerprint(sLocalhost.cert.c_str()).GetText(), "");
        // Limits only the handshake; kPatience passed to Open below is a separate limit.
        client.SetHandshakeWait(200);
        ryException e = Raised([&] { client.Open(kPatience); });
        // Joined before the checks, so the peer thread has finished whatever the outcome.
        plain.join();
        EXPECT_EQ(k.code, e.GetCode()) << k.behaviour;
        // Find returns 0 when the text starts with errorStart; after "TLS error: " comes OpenSSL's
        // own detail.
        EXPECT_EQ(0, e.GetErrorText().Find(k.errorStart)) << e.GetText().GetText();
        EXPECT_STREQ(k.where, e.GetWhere().GetText());
        EXPECT_FALSE(client.IsOpen());
    }
}

// A plain client reaches a TLS server. The server runs its handshake inside the peer's first Read,
// which throws and closes the peer. This exception carries the Read/SSL_accept place as its error
// text and the SSL error number as its place, and its full text contains "TLS error: ".
TEST_F(rySockTls, PlainClientIsRefusedByTheTlsServer) {
    rySockSrv server(0);
    server.UseSSL(sLocalhost.key.c_str(), sLocalhost.cert.c_str());
    server.Listen();
    rySockClnt client("127.0.0.1", server.GetPort());
    client.Open(kPatience);
    rySockClnt peer;
    ASSERT_TRUE(Readable(server.GetDescriptor()));
    ASSERT_TRUE(server.Accept(peer, ""));
    client.WriteText("login\tuser\tanna", "\f");
    ryException e = Raised([&] {
        ryMessage message;
        peer.ReadMessage(message, "\f", kPatience);
    });
    EXPECT_EQ(-1, e.GetCode());
    EXPECT_STREQ("rySockClnt::Read() SSL_accept", e.GetErrorText().GetText());
    EXPECT_STREQ("SSL-FehlerNr.: 1", e.GetWhere().GetText());
    EXPECT_NE(-1, e.GetText().Find("TLS error: ")) << e.GetText().GetText();
    EXPECT_FALSE(peer.IsOpen());
}

// A peer that finishes the handshake and then never reads: a write to it fills the socket
// buffers and must give up after the send timeout, over TLS as over plain TCP, however the
// timeout was set.
TEST_F(rySockTls, WriteToAPeerThatStopsReadingEndsAfterTheSendTimeout) {
    // Each case writes with a 300 ms send limit set either by SetSendTimeout or directly as
    // SO_SNDTIMEO on the descriptor.
    enum Setting { kSetter, kSocketOption };
    struct Case {
        bool tls;
        Setting setting;
        const char* where;
    } cases[] = {
        {false, kSetter, "rySockClnt::Write() send()"},
        {true, kSetter, "rySockClnt::Write() SSL_Write()"},
        {true, kSocketOption, "rySockClnt::Write() SSL_Write()"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.tls ? "TLS" : "plain") + (k.setting ? " SO_SNDTIMEO" : ""));
        rySockSrv server(0);
        if (k.tls)
            server.UseSSL(sLocalhost.key.c_str(), sLocalhost.cert.c_str());
        server.Listen();
        std::promise<void> done;
        // The stalled peer first completes a TLS handshake by reading while IsSSLConnected is
        // false; a plain peer reads nothing. It then holds the connection unread until done is set
        // or kSafetyStopMs passes.
        std::thread stalled([&server, ended = done.get_future()] {
            rySockClnt peer;
            if (!Readable(server.GetDescriptor()) || !server.Accept(peer, ""))
                return;
            char area[256];
            while (peer.IsSSLEnabled() && !peer.IsSSLConnected() &&
                   peer.WaitForData(kPatience, false) && peer.Read(area, sizeof area, false) >= 0)
                continue;
            // Holds the connection without reading; gives up after a while, so that a write
            // that waits for ever fails the test instead of hanging it.
            ended.wait_for(std::chrono::milliseconds(kSafetyStopMs));
        });
        rySockClnt client("127.0.0.1", server.GetPort());
        if (k.tls)
            client.UseSSL(rySockBase::CertificateFingerprint(sLocalhost.cert.c_str()).GetText(),
                          "");
        client.Open(kPatience);
        if (k.setting == kSetter) {
            // The socket-option case expects the same text naming 300 ms, so the write path takes
            // the limit from the socket even when the setter was not called.
            client.SetSendTimeout(300);
        } else {
            // timeval {0 s, 300 000 µs} is 300 ms.
            timeval limit{0, 300 * 1000};
            ASSERT_EQ(0, setsockopt(client.GetDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit,
                                    sizeof limit));
        }
        // Up to 256 writes of 1 MB is far more than the socket buffers hold, so a write must stall
        // and run into the timeout. IsOpen ends the loop if a failed write closed the client
        // without throwing.
        const std::string chunk(1024 * 1024, 'w');
        ryException e = Raised([&] {
            for (int i = 0; i < 256 && client.IsOpen(); ++i)
                client.Write(chunk.data(), int32_t(chunk.size()));
        });
        // The peer is released only after the write failed, so it reads nothing while the client
        // writes.
        done.set_value();
        stalled.join();
        EXPECT_EQ(ETIMEDOUT, e.GetCode());
        EXPECT_STREQ("The peer took no data for 300 ms", e.GetErrorText().GetText());
        EXPECT_STREQ(k.where, e.GetWhere().GetText());
        EXPECT_FALSE(client.IsOpen());
    }
}

// openssl s_server on a free loopback port with the given certificate, answering each line
// with the line reversed; stopped at the end of the test.
class OpensslServer {
public:
    explicit OpensslServer(const Certificate& certificate) {
        int output[2];
        // O_CLOEXEC keeps both pipe ends out of the child; only the copy that adddup2 makes as
        // descriptor 1 survives exec.
        if (pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string cert = certificate.cert, key = certificate.key;
        std::vector<char*> arguments;
        const char* words[] = {"openssl",  "s_server",   "-accept", "127.0.0.1:0",
                               "-cert",    cert.c_str(), "-key",    key.c_str(),
                               "-naccept", "1",          "-rev"};
        for (const char* word : words)
            arguments.push_back(const_cast<char*>(word));
        arguments.push_back(nullptr);
        // mPid stays -1 on failure, so the destructor does not signal or wait.
        if (posix_spawnp(&mPid, "openssl", &actions, nullptr, arguments.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the write end closed here, read returns 0 once the child exits, which ends the loop
        // below.
        close(output[1]);
        std::string text;
        char buffer[256];
        ssize_t got;
        // While ACCEPT is absent, the search for '\n' starts at npos and fails, so reading goes on
        // until the ACCEPT line is complete, the pipe stays silent for kPatience, or it reaches
        // end of file.
        while (text.find('\n', text.find("ACCEPT")) == std::string::npos && Readable(output[0]) &&
               (got = read(output[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(got));
        // Kept open: a server writing to a closed pipe would die of SIGPIPE.
        mOutput = output[0];
        size_t colon = text.find(':', text.find("ACCEPT"));
        if (text.find("ACCEPT") != std::string::npos && colon != std::string::npos)
            mPort = atoi(text.c_str() + colon + 1);
    }
    // SIGTERM stops the server, and waitpid reaps the child so it leaves no zombie.
    ~OpensslServer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (mOutput != -1)
            close(mOutput);
    }
    // 0 when the server did not start listening.
    int Port() const { return mPort; }

private:
    pid_t mPid = -1;
    int mOutput = -1;
    int mPort = 0;
};

TEST_F(rySockTls, PinnedClientTalksToTheOpensslServer) {
    OpensslServer server(sLocalhost);
    ASSERT_GT(server.Port(), 0) << "openssl s_server did not start";
    rySockClnt client("127.0.0.1", server.Port());
    // A null CA file counts as none, as an empty string does; the pin alone checks the server.
    client.UseSSL(rySockBase::CertificateFingerprint(sLocalhost.cert.c_str()).GetText(), nullptr);
    client.Open(kPatience);
    client.WriteText("Morvana", "\n");
    ryString line;
    // s_server sends the line back reversed, with the newline as the frame terminator.
    ASSERT_TRUE(client.ReadBlock(line, "\n", kPatience));
    EXPECT_STREQ("anavroM", line.GetText());
}

// A loop that serves TLS connections accepted from its listener.
class TlsLoop : public ryEventLoop {
public:
    // Listener and peer are tied to this loop. The loop calls OnAcceptSocket when a connection
    // waits and OnReadSocket when the accepted peer has data, and the timer stops it after
    // kSafetyStopMs. Each test sets onRead before Run.
    explicit TlsLoop(const Certificate& certificate) {
        listener.UseSSL(certificate.key.c_str(), certificate.cert.c_str());
        listener.Listen();
        SetTimer(kSafetyStopMs);
    }
    // Every accepted connection goes into the single peer member.
    void OnAcceptSocket(rySockSrv& server) override { server.Accept(peer, ""); }
    void OnReadSocket(rySockClnt& socket) override { onRead(socket); }
    void OnTimer() override { StopLoop(); }

    rySockSrv listener{this, 0};
    rySockClnt peer{this};
    std::function<void(rySockClnt&)> onRead;
};

TEST_F(rySockTls, LoopServerGetsFramesOnePerCallback) {
    TlsLoop loop(sLocalhost);
    // A frame of several records, then a record of several frames longer than one read area.
    const std::string middle(3000, 'm'), big(100 * 1000, 'b');
    std::vector<std::string> frames;
    loop.onRead = [&](rySockClnt& socket) {
        ryString frame;
        // Only a complete frame is appended; five in order stop the loop, so each callback must
        // hand out just one frame even when more are already decrypted.
        if (socket.ReadBlock(frame, "\f", -1))
            frames.emplace_back(frame.GetText());
        if (frames.size() == 5)
            loop.StopLoop();
    };
    rySockClnt client("localhost", loop.listener.GetPort());
    // Without a pin, the client checks the certificate as its CA file and the name localhost.
    client.UseSSL(nullptr, sLocalhost.cert.c_str());
    // Open runs in a thread because the server side of the handshake only advances while the loop
    // runs.
    std::thread writer([&] {
        client.Open(kPatience);
        client.WriteText(big.c_str(), "\f");
        client.WriteText(("A\f" + middle + "\f\fC").c_str(), "\f");
    });
    loop.Run();
    writer.join();
    // Compared as a whole only: a failure would print 100 KB.
    EXPECT_TRUE((std::vector<std::string>{big, "A", middle, "", "C"}) == frames);
    EXPECT_EQ(5u, frames.size());
}

TEST_F(rySockTls, DecryptedBytesInsideTheLibraryAreNotLeftBehind) {
    const std::string record(1000, 'r');
    // A loop reading 100 bytes per callback: the other 900 of the record wait inside OpenSSL,
    // where poll does not see them.
    TlsLoop loop(sLocalhost);
    // Ten callbacks of 100 bytes take the 1000-byte record. After the first one, the rest is
    // already decrypted inside OpenSSL, so the loop must call again although the socket has
    // nothing new.
    std::string received;
    loop.onRead = [&](rySockClnt& socket) {
        char area[100];
        int32_t got = socket.Read(area, sizeof area, false);
        if (got > 0)
            received.append(area, size_t(got));
        if (received.size() == record.size())
            loop.StopLoop();
    };
    rySockClnt client("localhost", loop.listener.GetPort());
    client.UseSSL(nullptr, sLocalhost.cert.c_str());
    std::thread writer([&] {
        client.Open(kPatience);
        client.Write(record.data(), int32_t(record.size()));
    });
    loop.Run();
    writer.join();
    EXPECT_EQ(record, received);

    // The same for a synchronous reader: WaitForData reports the bytes held inside OpenSSL.
    client.Write(record.data(), int32_t(record.size()));
    // The loop has stopped; from here the test reads loop.peer directly.
    char area[100];
    ASSERT_TRUE(loop.peer.WaitForData(kPatience, false));
    ASSERT_EQ(100, loop.peer.Read(area, sizeof area, false));
    // With timeout 0, 900 bytes are still inside OpenSSL after the first read, so WaitForData must
    // report them without waiting.
    EXPECT_TRUE(loop.peer.WaitForData(0, false));
    ASSERT_EQ(100, loop.peer.Read(area, sizeof area, false));
}

// Counts the writable callbacks and stops once the socket no longer wants writable, meaning its
// queue is empty; it also stops on an error or on the timer.
class DrainLoop : public ryEventLoop {
public:
    void OnWriteSocket(rySockClnt& socket) override {
        ++writeSteps;
        if (!socket.WantsWritable())
            StopLoop();
    }
    void OnSocketError(rySockClnt&, ryException& e) override {
        errors.push_back(e);
        StopLoop();
    }
    void OnTimer() override { StopLoop(); }

    int writeSteps = 0;
    std::vector<ryException> errors;
};

// The writer queues output with WriteNonBlocking until part of it stays queued, because the reader
// is holding back. It then adds three 64 KB chunks and lets the loop drain the queue. The reader
// gets the total through the promise and reads until it has it; sent and received must match byte
// for byte.
TEST_F(rySockTls, QueuedOutputDrainsInOrderOverTls) {
    DrainLoop loop;
    loop.SetTimer(kSafetyStopMs);
    rySockSrv server(0);
    server.UseSSL(sLocalhost.key.c_str(), sLocalhost.cert.c_str());
    server.Listen();
    // The reader runs its handshake, then reads nothing until the writer has a backlog.
    std::promise<size_t> total;
    std::string received;
    std::thread reader([&, expected = total.get_future()]() mutable {
        rySockClnt peer;
        if (!Readable(server.GetDescriptor()) || !server.Accept(peer, ""))
            return;
        std::vector<char> area(65536);
        auto readSome = [&] {
            if (!peer.WaitForData(kPatience, false))
                return false;
            int32_t got = peer.Read(area.data(), int32_t(area.size()), false);
            if (got > 0)
                received.append(area.data(), size_t(got));
            return got >= 0;
        };
        // Reads only during the handshake; after that it blocks on expected.get(), so the writer's
        // buffers fill.
        while (!peer.IsSSLConnected() && readSome())
            continue;
        size_t all = expected.get();
        while (received.size() < all && readSome())
            continue;
    });
    rySockClnt writer(&loop, "localhost", server.GetPort());
    writer.UseSSL(nullptr, sLocalhost.cert.c_str());
    writer.Open(kPatience);

    std::string sent;
    auto writeChunk = [&] {
        std::string chunk(64 * 1024, 0);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char('0' + (sent.size() + i) / 7 % 64);
        writer.WriteNonBlocking(chunk.data(), int32_t(chunk.size()));
        sent += chunk;
    };
    // Stops once output is queued; the 200 MB bound ends the loop if queueing never starts.
    while (!writer.WantsWritable() && sent.size() < 200u * 1024 * 1024)
        writeChunk();
    ASSERT_TRUE(writer.WantsWritable());
    for (int more = 0; more < 3; ++more) {
        int32_t before = writer.GetWriteBufferLength();
        writeChunk();
        // Once output is queued, a new chunk goes entirely into the queue behind what is waiting,
        // which keeps the order.
        EXPECT_EQ(before + 64 * 1024, writer.GetWriteBufferLength());
    }
    // Set after the last chunk, so the reader waits for the final byte count.
    total.set_value(sent.size());
    loop.Run();
    reader.join();

    EXPECT_TRUE(loop.errors.empty());
    EXPECT_GT(loop.writeSteps, 0);
    EXPECT_FALSE(writer.WantsWritable());
    ASSERT_EQ(sent.size(), received.size());
    EXPECT_TRUE(sent == received);
}

} // namespace
