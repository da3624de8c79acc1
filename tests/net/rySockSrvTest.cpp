/*
 * Tests the listening socket rySockSrv: its address allow-list check, how Accept treats peers
 * inside and outside the list, and the exchange of frames with an external socat process in each
 * direction. Each server listens on port 0, so the system picks a free port, which GetPort reads
 * back for the client. Where the peer is a separate process, Readable polls the listening
 * descriptor first, so Accept is only called once a connection is pending.
 */
#include "rySockSrv.h"

#include "ryException.h"
#include "ryMessage.h"
#include "rySockClnt.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>

namespace {

const int32_t kPatience = 5000; // ms a test waits for a peer that is on its way

// A listening descriptor turns readable once a connection is queued, so this also serves as the
// wait before Accept; false after kPatience ms without one.
bool Readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, kPatience) == 1;
}

TEST(rySockSrvAllowList, PiecesArePrefixesOfTheAddress) {
    struct Case {
        const char* list;
        const char* address;
        bool allowed;
    } cases[] = {
        {"192.168.1.;10.0.0.5", "192.168.1.77", true},
        {"192.168.1.;10.0.0.5", "192.168.2.1", false},
        {"192.168.1.;10.0.0.5", "10.0.0.5", true},
        {"10.0.0.1", "10.0.0.12", true},
        {"", "203.0.113.9", true},
        {nullptr, "203.0.113.9", true},
        {";;", "203.0.113.9", false},
        {"1.2.3.4:127.0.0.,8.8.", "127.0.0.1", true},
        {"1.2.3.4/8.8.", "127.0.0.1", false},
        {"127.0.0.1.5", "127.0.0.1", false},
    };
    // The message names the list, or "null", and the address, so a failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, rySockSrv::IsAllowed(c.address, c.list))
            << (c.list ? c.list : "null") << " / " << c.address;
}

// Accept fills in the peer's address and server whether it admits the peer or not; only an
// admitted peer is left open.
TEST(rySockSrvAccept, PeersOutsideTheListAreClosed) {
    struct Case {
        const char* list;
        bool admitted;
    } cases[] = {{"", true}, {"10.0.0.;127.0.0.", true}, {"192.168.1.;10.0.0.5", false}};
    for (const Case& c : cases) {
        rySockSrv server(0);
        server.Listen();
        ASSERT_GT(server.GetPort(), 0);
        rySockClnt client("127.0.0.1", server.GetPort());
        client.Open(0);
        rySockClnt peer;
        ASSERT_EQ(c.admitted, server.Accept(peer, c.list)) << c.list;
        EXPECT_EQ(c.admitted, peer.IsOpen());
        EXPECT_STREQ("127.0.0.1", peer.GetPeerAddress().GetText());
        EXPECT_EQ(&server, peer.GetServer());
        if (c.admitted)
            continue;
        // For a refused peer, the server side must already be closed, so the client's read ends
        // with the "Socket closed" exception instead of waiting out kPatience.
        ryString frame;
        try {
            client.ReadBlock(frame, "\f", kPatience);
            ADD_FAILURE() << "refused connection stays open";
        } catch (ryException& e) {
            EXPECT_STREQ("Socket closed", e.GetErrorText().GetText());
        }
    }
}

// system returns the shell's exit status; 0 means socat -V ran.
bool HaveSocat() {
    return system("socat -V >/dev/null 2>&1") == 0;
}

TEST(rySockSrvThirdPartyPeer, FramesFromSocatAndToIt) {
    if (!HaveSocat())
        GTEST_SKIP() << "socat is not installed";
    rySockSrv server(0);
    server.Listen();
    char command[160];

    snprintf(command, sizeof command, "socat -u STDIN TCP:127.0.0.1:%d", server.GetPort());
    FILE* sender = popen(command, "w");
    ASSERT_NE(nullptr, sender);
    fputs("login\tuser\tanna\fstatus\tok\t1\fhal", sender);
    // pclose waits for socat to exit, so all bytes are queued and the client side is closed before
    // Accept runs.
    ASSERT_EQ(0, pclose(sender));
    ASSERT_TRUE(Readable(server.GetDescriptor()));
    rySockClnt peer;
    ASSERT_TRUE(server.Accept(peer, "127.0.0."));
    ryMessage message;
    ASSERT_TRUE(peer.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("anna", message.GetField("user").GetText());
    ASSERT_TRUE(peer.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("1", message.GetField("ok").GetText());
    // The trailing "hal" has no form feed and the peer has closed, so the third read throws
    // instead of returning a partial frame.
    EXPECT_THROW(peer.ReadMessage(message, "\f", kPatience), ryException);

    snprintf(command, sizeof command, "socat -u TCP:127.0.0.1:%d STDOUT", server.GetPort());
    FILE* receiver = popen(command, "r");
    ASSERT_NE(nullptr, receiver);
    // socat connects on its own schedule, so the test polls before accepting.
    ASSERT_TRUE(Readable(server.GetDescriptor()));
    ASSERT_TRUE(server.Accept(peer, ""));
    ryMessage reply("reply");
    reply.SetField("pinok", "1");
    peer.WriteMessage(reply, "\f");
    peer.WriteText("bye", "\f");
    // Closing ends socat's input, so fread reaches end of file and the loop below stops.
    peer.Close();
    std::string received;
    char chunk[64];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, receiver)) > 0)
        received.append(chunk, got);
    EXPECT_EQ(0, pclose(receiver));
    // WriteMessage joins the name, each field name and each value with tabs, then adds the
    // terminator.
    EXPECT_EQ("reply\tpinok\t1\fbye\f", received);
}

} // namespace
