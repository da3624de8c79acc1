// What outsiders can do to a reliable-UDP socket: open sessions it does not take, replay what
// they recorded, hoard its memory with tiny packets, flood its log. Each on the simulated link.
#include "RudpLink.h"

#include <gtest/gtest.h>

using namespace rudptest;

namespace {

constexpr int64_t kSecond = 1000000;

sockaddr_in From(const char* address, int port) {
    sockaddr_in from = Address(port);
    from.sin_addr.s_addr = inet_addr(address);
    return from;
}

int32_t AcceptAll(rySockRUDPEndpoint& core) {
    int32_t accepted = 0;
    while (core.AcceptSession())
        ++accepted;
    return accepted;
}

} // namespace

TEST(rySockRUDPDefence, ASocketThatOnlyOpensSessionsAnswersNoSyn) {
    Link link;
    link.A().SetAccepting(false);
    LineLog log;
    link.A().SetLog(&log);
    link.Record(true);
    auto syn = Datagram(1, 0, 7, rySockRUDPPacket::kSyn);
    link.Inject(0, syn.data(), int32_t(syn.size()));
    link.Pump();
    EXPECT_EQ(link.A().GetSessionCount(), 0);
    EXPECT_EQ(link.A().AcceptSession(), nullptr);
    EXPECT_TRUE(link.Trace().empty()) << "nothing is answered";
    EXPECT_TRUE(log.Contains("opens sessions only"));
    // Its own sessions work as before.
    auto [a, b] = link.Connect();
    EXPECT_TRUE(a && b);
}

TEST(rySockRUDPDefence, SessionsAreLimitedPerAddressAndInTotal) {
    Link link;
    link.B().SetSessionLimits(6, 4);
    struct Case {
        const char* address;
        int sessions; // SYNs sent, each from a port of its own
        int taken;
    } cases[] = {
        {"127.0.0.5", 10, 4}, // its share, no more
        {"127.0.0.6", 10, 2}, // what is left of the total
        {"127.0.0.7", 1, 0},
    };
    int port = 50000;
    for (const Case& c : cases) {
        for (int i = 0; i < c.sessions; ++i) {
            auto syn = Datagram(1, 0, 1, rySockRUDPPacket::kSyn);
            link.B().Receive(syn.data(), int32_t(syn.size()), From(c.address, port++), link.Now());
        }
        EXPECT_EQ(AcceptAll(link.B()), c.taken) << c.address;
    }
    EXPECT_EQ(link.B().GetSessionCount(), 6);
}

TEST(rySockRUDPDefence, DatagramsRecordedFromASessionFindNothingWhenSentAgain) {
    // A session is opened and carries a command; every datagram A sent is recorded.
    Link link;
    std::vector<std::vector<uint8_t>> recorded;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    const uint16_t openerId = 1, given = b->GetId();
    recorded.push_back(Datagram(1, 0, openerId, rySockRUDPPacket::kSyn));
    recorded.push_back(Datagram(0, 1, given, rySockRUDPPacket::kAck));
    recorded.push_back(Datagram(2, 0, given, 0, "rm -rf /data\n"));
    a->Write("rm -rf /data\n", 13);
    link.RunUntil([&] { return b->GetReadable() == 13; }, link.Now() + kSecond);
    ASSERT_EQ(b->GetReadable(), 13);

    // The server restarts (a fresh core), and the recording is sent to it again.
    rySockRUDPEndpoint restarted;
    restarted.SetAccepting(true);
    for (const auto& datagram : recorded)
        restarted.Receive(datagram.data(), int32_t(datagram.size()), Address(Link::kPortA),
                          link.Now());
    rySockRUDPSession* replayed = restarted.AcceptSession();
    ASSERT_NE(replayed, nullptr) << "the SYN itself opens a session, as any SYN does";
    EXPECT_NE(replayed->GetId(), given);
    EXPECT_EQ(replayed->GetReadable(), 0) << "the command never reaches it";
    // The same recording against the running server: its session has all this already.
    for (const auto& datagram : recorded)
        link.Inject(1, datagram.data(), int32_t(datagram.size()));
    EXPECT_EQ(b->GetReadable(), 13);
    EXPECT_EQ(AcceptAll(link.B()), 0);
}

TEST(rySockRUDPDefence, TinyPacketsBeyondAGapHoldTheirBytesNotWholeRecords) {
    const int64_t heldBefore = rySockRUDPSession::GetProcessHeld();
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    const uint16_t id = b->GetId();
    // Packet 2 never comes; 3 to the limit carry one byte each.
    for (uint32_t number = 3; number < 3 + rySockRUDPSession::kReceiveLimit + 100; ++number) {
        auto datagram = Datagram(number, 0, id, 0, "x");
        link.Inject(1, datagram.data(), int32_t(datagram.size()));
    }
    rySockRUDPSession::Statistics statistics = b->GetStatistics();
    EXPECT_EQ(statistics.unread, rySockRUDPSession::kReceiveLimit) << "the count limit holds";
    EXPECT_LE(statistics.held, int64_t(rySockRUDPSession::kReceiveLimit) *
                                   (rySockRUDPSession::kWaitingOverhead + 1));
    EXPECT_EQ(rySockRUDPSession::GetProcessHeld() - heldBefore, statistics.held);
    // The gap is filled: everything is read, and nothing stays charged.
    auto gap = Datagram(2, 0, id, 0, "x");
    link.Inject(1, gap.data(), int32_t(gap.size()));
    std::vector<char> buffer(100000);
    EXPECT_EQ(b->Read(buffer.data(), int32_t(buffer.size())), 1 + rySockRUDPSession::kReceiveLimit);
    EXPECT_EQ(b->GetStatistics().held, 0);
    EXPECT_EQ(rySockRUDPSession::GetProcessHeld(), heldBefore);
}

TEST(rySockRUDPDefence, SessionsShareWhatTheProcessAllowsBeyondTheirGuaranteedPart) {
    const int64_t limit = 4 * rySockRUDPSession::kHeldGuaranteed;
    rySockRUDPSession::SetProcessHeldLimit(rySockRUDPSession::GetProcessHeld() + limit);
    Link link;
    std::vector<rySockRUDPSession*> hoarders;
    for (int i = 0; i < 3; ++i) {
        auto [a, b] = link.Connect();
        ASSERT_TRUE(a && b);
        hoarders.push_back(b);
    }
    // Each hoards full packets beyond a gap for as long as it may.
    const std::string full(rySockRUDPPacket::kMaxData, 'h');
    for (rySockRUDPSession* session : hoarders)
        for (uint32_t number = 3; number < 3 + 1000; ++number) {
            auto datagram = Datagram(number, 0, session->GetId(), 0, full);
            link.Inject(1, datagram.data(), int32_t(datagram.size()));
        }
    int64_t total = 0;
    for (rySockRUDPSession* session : hoarders)
        total += session->GetStatistics().held;
    EXPECT_LE(total, limit + 3 * rySockRUDPSession::kHeldGuaranteed);
    EXPECT_GE(hoarders.back()->GetStatistics().refused, 1u);
    // A newcomer still gets its guaranteed part: its stream moves.
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    std::string text(20000, 'n');
    a->Write(text.data(), int32_t(text.size()));
    EXPECT_TRUE(link.RunUntil([&] { return b->GetReadable() == 20000; }, link.Now() + kSecond));
    rySockRUDPSession::SetProcessHeldLimit(rySockRUDPSession::kDefaultProcessHeldLimit);
}

TEST(rySockRUDPDefence, JunkDatagramsAreCountedAndLoggedAFewAtATime) {
    Link link;
    LineLog log;
    link.B().SetLog(&log);
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    // Under a wrong key a datagram decrypts to noise: here, headers that make no sense.
    std::vector<uint8_t> junk(64, 0xA5);
    log.Clear();
    for (int i = 0; i < 10000; ++i)
        link.Inject(1, junk.data(), int32_t(junk.size()));
    EXPECT_EQ(log.Lines().size(), size_t(rySockRUDPCore::kRefusalLogBurst));
    // The next interval's first line tells how many went unlogged.
    link.RunUntil(link.Now() + rySockRUDPCore::kRefusalLogInterval);
    log.Clear();
    link.Inject(1, junk.data(), int32_t(junk.size()));
    EXPECT_TRUE(log.Contains("(" + std::to_string(10000 - rySockRUDPCore::kRefusalLogBurst) +
                             " line(s) like it left out before)"));
    EXPECT_FALSE(b->IsClosed());
}

TEST(rySockRUDPDefence, AReleasedSessionIsDeletedOnceItsCloseIsAnsweredOrItsTimeIsUp) {
    struct Case {
        const char* what;
        bool peerAnswers;
        int64_t deletedWithin;
    } cases[] = {
        {"the peer answers the FIN", true, kSecond},
        {"the peer is silent", false, rySockRUDPCore::kReleaseWait + kSecond},
    };
    for (const Case& c : cases) {
        Link link;
        auto [a, b] = link.Connect();
        ASSERT_TRUE(a && b) << c.what;
        a->Write("bye", 3);
        if (!c.peerAnswers)
            link.drop = [](const Seen& seen) { return seen.from == 1; };
        int64_t released = link.Now();
        link.A().Release(a);
        EXPECT_EQ(link.A().GetReleasedCount(), 1) << c.what;
        ASSERT_TRUE(link.RunUntil([&] { return link.A().GetSessionCount() == 0; },
                                  released + c.deletedWithin))
            << c.what;
        EXPECT_EQ(link.A().GetReleasedCount(), 0) << c.what;
        if (c.peerAnswers) {
            EXPECT_EQ(b->GetReadable(), 3) << c.what << ": the FIN followed what was written";
            EXPECT_TRUE(b->IsClosed()) << c.what;
        } else {
            EXPECT_GE(link.Now() - released, rySockRUDPCore::kReleaseWait) << c.what;
        }
    }
}

TEST(rySockRUDPDefence, ARefusedSessionIsAnsweredWithOneFinAndGoneAtOnce) {
    Link link;
    link.Record(true);
    auto syn = Datagram(1, 0, 4, rySockRUDPPacket::kSyn);
    link.Inject(1, syn.data(), int32_t(syn.size()));
    rySockRUDPSession* session = link.B().AcceptSession();
    ASSERT_NE(session, nullptr);
    const uint16_t id = session->GetId();
    link.B().Refuse(session);
    EXPECT_EQ(link.B().GetSessionCount(), 0);
    link.RunUntil(link.Now() + 70 * kSecond);
    int fins = 0;
    for (const Seen& seen : link.Trace())
        if (seen.from == 1 && seen.header.mFlags == rySockRUDPPacket::kFin &&
            seen.header.mSessionId == id)
            ++fins;
    EXPECT_EQ(fins, 1);
}
