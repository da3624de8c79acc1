#include "ryTlsChannel.h"

#include "ryTlsContext.h"
#include "ryTlsFingerprint.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Status = ryTlsChannel::Status;

// Two channels over the ends of a non-blocking socket pair, so that every step runs without
// a socket class and without waiting: what is not there yet is reported, not waited for.
struct Link {
    Link() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, descriptors) != 0)
            ADD_FAILURE() << "socketpair";
    }
    ~Link() {
        client.Release(false);
        server.Release(false);
        for (int descriptor : descriptors)
            if (descriptor != -1)
                close(descriptor);
    }
    void Attach(const ryTlsContext& clientContext, const ryTlsContext& serverContext) {
        client.Attach(clientContext, descriptors[0]);
        client.ExpectServer("localhost");
        server.Attach(serverContext, descriptors[1]);
    }
    // Takes turns with the two handshakes; false when a step fails or they do not finish.
    bool Handshake() {
        for (int round = 0; round < 10; ++round) {
            if (!client.IsConnected() && !Proceeds(client.Connect()))
                return false;
            if (!server.IsConnected() && !Proceeds(server.Accept()))
                return false;
            if (client.IsConnected() && server.IsConnected())
                return true;
        }
        return false;
    }
    static bool Proceeds(const ryTlsChannel::Result& step) {
        return step.status == Status::kDone || step.Waits();
    }

    int descriptors[2] = {-1, -1};
    ryTlsChannel client;
    ryTlsChannel server;
};

// A self-signed server certificate made once by the openssl tool; the client pins it.
class TlsChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/rytlschannel-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        sDirectory = pattern;
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
            "-subj /CN=localhost -days 1 -keyout " +
            Key() + " -out " + Certificate() + " 2>/dev/null";
        ASSERT_EQ(0, system(command.c_str()));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(sDirectory); }
    static std::string Key() { return sDirectory + "/key.pem"; }
    static std::string Certificate() { return sDirectory + "/cert.pem"; }

    void SetUp() override {
        mServerContext.Create(Key().c_str(), Certificate().c_str(), false);
        mClientContext.Create(nullptr, nullptr, true);
        mClientContext.PinFingerprint(CertificateFingerprint(Certificate().c_str()).GetText());
    }

    static std::string sDirectory;
    ryTlsContext mServerContext;
    ryTlsContext mClientContext;
};
std::string TlsChannel::sDirectory;

TEST_F(TlsChannel, StepsReturnAtOnceAndSayWhatTheyWaitFor) {
    Link link;
    link.Attach(mClientContext, mServerContext);
    // The client's hello is out; the server has not answered yet.
    ryTlsChannel::Result first = link.client.Connect();
    EXPECT_EQ(Status::kWantRead, first.status);
    EXPECT_FALSE(link.client.IsConnected());

    ASSERT_TRUE(link.Handshake());
    ryString failure;
    EXPECT_TRUE(link.client.CheckPinnedFingerprint(failure)) << failure.GetText();

    char area[64] = {};
    ryTlsChannel::Result nothing = link.server.Read(area, sizeof area);
    EXPECT_EQ(Status::kWantRead, nothing.status);
    EXPECT_EQ(0, nothing.count);
    ryTlsChannel::Result sent = link.client.Write("ping", 4);
    EXPECT_EQ(Status::kDone, sent.status);
    EXPECT_EQ(4, sent.count);
    ryTlsChannel::Result got = link.server.Read(area, sizeof area);
    EXPECT_EQ(Status::kDone, got.status);
    ASSERT_EQ(4, got.count);
    EXPECT_EQ("ping", std::string(area, 4));
}

// What poll cannot see: the rest of a record that was decrypted as a whole.
TEST_F(TlsChannel, BytesLeftInsideOpensslArePending) {
    Link link;
    link.Attach(mClientContext, mServerContext);
    ASSERT_TRUE(link.Handshake());
    const std::string record(1000, 'r');
    ASSERT_EQ(1000, link.client.Write(record.data(), int32_t(record.size())).count);
    char area[1000];
    EXPECT_FALSE(link.server.HasPending());
    ASSERT_EQ(100, link.server.Read(area, 100).count);
    EXPECT_TRUE(link.server.HasPending());
    ASSERT_EQ(900, link.server.Read(area, sizeof area).count);
    EXPECT_FALSE(link.server.HasPending());
}

// The socket closes quietly when the peer ended the connection, however it did, and raises
// when the peer broke the protocol; the step tells them apart.
TEST_F(TlsChannel, HowThePeerEndsDecidesBetweenClosedAndFailed) {
    enum Ending { kCloseNotice, kCutOff, kReset, kPlainText };
    struct Case {
        Ending ending;
        Status status;
        const char* descriptionStart;
    } cases[] = {
        {kCloseNotice, Status::kClosed, "TLS connection closed by the peer"},
        {kCutOff, Status::kClosed, "TLS connection closed by the peer"},
        // Closed with the server's session tickets unread: the server's end is reset.
        {kReset, Status::kClosed, "TLS connection failed: "},
        {kPlainText, Status::kFailed, "TLS error: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ending);
        Link link;
        link.Attach(mClientContext, mServerContext);
        ASSERT_TRUE(link.Handshake());
        char area[64];
        if (k.ending != kReset) {
            EXPECT_EQ(Status::kWantRead, link.client.Read(area, sizeof area).status);
        }
        link.client.Release(k.ending == kCloseNotice);
        if (k.ending == kCutOff || k.ending == kReset) {
            close(link.descriptors[0]);
            link.descriptors[0] = -1;
        }
        if (k.ending == kPlainText) {
            ASSERT_EQ(21, write(link.descriptors[0], "hello, plain text\r\n\r\n", 21));
        }
        ryTlsChannel::Result step = link.server.Read(area, sizeof area);
        ryString description = link.server.DescribeFailure(step.error);
        EXPECT_EQ(k.status, step.status);
        EXPECT_EQ(0, description.Find(k.descriptionStart)) << description.GetText();
    }
}

// The settings a connection started with stay its own: the socket may change or drop its
// context while a connection made from it is still alive.
TEST_F(TlsChannel, AConnectionKeepsTheSettingsItStartedWith) {
    std::string pin = "00";
    for (int byte = 1; byte < 32; ++byte)
        pin += ":00";
    mClientContext.PinFingerprint(pin.c_str());
    Link link;
    link.Attach(mClientContext, mServerContext);
    mClientContext.Free();
    mServerContext.Free();

    ASSERT_TRUE(link.Handshake());
    ryString failure;
    EXPECT_FALSE(link.client.CheckPinnedFingerprint(failure));
    EXPECT_EQ(0, failure.Find(("TLS certificate fingerprint mismatch (expected " + pin).c_str()))
        << failure.GetText();
}

} // namespace
