#include "RudpLink.h"

#include <gtest/gtest.h>
#include <memory>

using namespace rudptest;

namespace {

constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000000;

// The datagrams side `from` sent, in order, that carry data.
std::vector<Seen> DataFrom(const Link& link, int from) {
    std::vector<Seen> data;
    for (const Seen& seen : link.Trace())
        if (seen.from == from && seen.header.mFlags == 0 && seen.header.mNumber != 0)
            data.push_back(seen);
    return data;
}

std::string ReadAll(rySockRUDPSession* session) {
    std::string text;
    char buffer[4096];
    int32_t got;
    while ((got = session->Read(buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

} // namespace

TEST(rySockRUDPCore, WritesAreCutIntoFullPacketsOfWholeBlocks) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    link.Record(true);
    std::vector<uint8_t> bytes(3000, 'x');
    ASSERT_EQ(a->Write(bytes.data(), 3000), 3000);
    link.RunUntil([&] { return b->GetReadable() == 3000; }, link.Now() + kSecond);
    std::vector<Seen> data = DataFrom(link, 0);
    ASSERT_EQ(data.size(), 3u);
    const int expectedLength[] = {1427, 1427, 146}, expectedSize[] = {1440, 1440, 160};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(data[i].header.mNumber, 2 + i) << "numbered on after the SYN (1)";
        EXPECT_EQ(data[i].header.mLength, expectedLength[i]);
        EXPECT_EQ(data[i].size, expectedSize[i]);
    }
}

TEST(rySockRUDPCore, PacketsOutOfOrderAreHandedOutInOrderAndEachArrivalIsAcknowledged) {
    Link link;
    link.Record(true);
    // A peer's SYN, then its data packets 2, 4, 3.
    auto syn = Datagram(1, 0, 5, rySockRUDPPacket::kSyn);
    link.Inject(1, syn.data(), int32_t(syn.size()));
    rySockRUDPSession* session = link.B().AcceptSession();
    ASSERT_NE(session, nullptr);
    const uint16_t id = session->GetId();
    struct Arrival {
        uint32_t number;
        const char* data;
        const char* readable;
    } arrivals[] = {{2, "two ", "two "}, {4, "four ", ""}, {3, "three ", "three four "}};
    for (const Arrival& arrival : arrivals) {
        auto datagram = Datagram(arrival.number, 0, id, 0, arrival.data);
        link.Inject(1, datagram.data(), int32_t(datagram.size()));
        EXPECT_EQ(ReadAll(session), arrival.readable) << "after " << arrival.number;
    }
    link.Pump();
    std::vector<uint32_t> acknowledged;
    for (const Seen& seen : link.Trace())
        if (seen.from == 1 && seen.header.mFlags == rySockRUDPPacket::kAck)
            acknowledged.push_back(seen.header.mAcknowledged);
    EXPECT_EQ(acknowledged, (std::vector<uint32_t>{2, 4, 3}));
}

TEST(rySockRUDPCore, ALaterAcknowledgementMarksEarlierPacketsLost) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    // Nothing reaches B for now; A sends 2, 3, 4, 5 once its window allows.
    link.Record(true);
    link.drop = [](const Seen& seen) { return seen.from == 0; };
    std::vector<uint8_t> bytes(4 * 1427, 'y');
    a->Write(bytes.data(), int32_t(bytes.size()));
    link.Pump();
    ASSERT_GE(DataFrom(link, 0).size(), 2u);
    // B's answer for packet 5 (only): 3 and 4, sent once, count as lost and go again at once.
    link.drop = nullptr;
    uint32_t last = DataFrom(link, 0).back().header.mNumber;
    auto ack = Datagram(0, last, a->GetId(), rySockRUDPPacket::kAck);
    size_t before = link.Trace().size();
    link.Inject(0, ack.data(), int32_t(ack.size()));
    link.Pump();
    std::vector<uint32_t> resent;
    for (size_t i = before; i < link.Trace().size(); ++i)
        if (link.Trace()[i].from == 0 && link.Trace()[i].header.mFlags == 0)
            resent.push_back(link.Trace()[i].header.mNumber);
    std::vector<uint32_t> expected;
    for (uint32_t n = 2; n < last; ++n)
        expected.push_back(n);
    EXPECT_EQ(std::vector<uint32_t>(resent.begin(),
                                    resent.begin() + std::min(resent.size(), expected.size())),
              expected);
}

TEST(rySockRUDPCore, AnUnansweredSynIsSentSevenTimesWithGrowingPausesThenTheSessionCloses) {
    Link link;
    link.Record(true);
    link.drop = [](const Seen&) { return true; };
    int64_t start = link.Now();
    rySockRUDPSession* session = link.A().OpenSession(Address(Link::kPortB));
    link.RunUntil([&] { return session->IsClosed(); }, start + 120 * kSecond);
    ASSERT_TRUE(session->IsClosed());
    std::vector<int64_t> sent;
    for (const Seen& seen : link.Trace())
        if (seen.header.mFlags == rySockRUDPPacket::kSyn)
            sent.push_back((seen.time - start) / kMs);
    // No round trip measured yet: 1 s, doubling, at most 10 s; the last try waits for 30 s.
    EXPECT_EQ(sent, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 25000, 35000}));
    EXPECT_EQ((link.Now() - start) / kMs, 60000) << "given up a minute after the first SYN";
}

TEST(rySockRUDPCore, ALostLastPacketGoesAgainAfterTheMeasuredRoundTripNotAfterSeconds) {
    Link link;
    link.Settings(0).delay = link.Settings(1).delay = 10 * kMs;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    link.Record(true);
    bool dropped = false;
    link.drop = [&](const Seen& seen) {
        if (seen.from == 0 && seen.header.mFlags == 0 && !dropped)
            return dropped = true;
        return false;
    };
    a->Write("ls\n", 3);
    int64_t written = link.Now();
    ASSERT_TRUE(link.RunUntil([&] { return b->GetReadable() == 3; }, written + 10 * kSecond));
    std::vector<Seen> data = DataFrom(link, 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_LE(data[1].time - data[0].time, 200 * kMs);
}

TEST(rySockRUDPCore, EverySynGetsAFreshIdOfTheAcceptorsWhichTheOpenerAdopts) {
    Link link;
    link.B().SetIdSource([] { return uint16_t(0x1abc); });
    link.A().SetIdCounter(2);
    link.Record(true);
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    // The acceptor's ids lie in the upper half, the opener's own ones below it.
    EXPECT_EQ(a->GetId(), 0x9abc);
    EXPECT_EQ(b->GetId(), 0x9abc);
    EXPECT_EQ(link.A().GetIdCounter(), 3) << "the opener's counter stays in its own range";
    const Seen* answer = nullptr;
    for (const Seen& seen : link.Trace())
        if (seen.header.mFlags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck))
            answer = &seen;
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->header.mSessionId, 3) << "the answer names the opener's id";
    EXPECT_EQ(answer->header.mLength, 4);
    a->Write("hello", 5);
    link.RunUntil([&] { return b->GetReadable() == 5; }, link.Now() + kSecond);
    EXPECT_EQ(DataFrom(link, 0).back().header.mSessionId, 0x9abc);
}

TEST(rySockRUDPCore, ARepeatedSynIsAnsweredFromTheSameSession) {
    Link link;
    // The first answer is lost, so the opener asks again.
    int answers = 0;
    link.drop = [&](const Seen& seen) {
        return seen.header.mFlags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck) &&
               answers++ == 0;
    };
    auto [a, b] = link.Connect(10 * kSecond);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(link.B().AcceptSession(), nullptr);
    EXPECT_EQ(link.B().GetSessionCount(), 1);
}

TEST(rySockRUDPCore, KeepAliveAfterAMinuteOfSilenceAndADeadPeerAfterFiveMinutes) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    link.Record(true);
    int64_t quiet = link.Now();
    link.RunUntil(quiet + 61 * kSecond);
    int keepAlives = 0;
    for (const Seen& seen : link.Trace())
        if (seen.header.mFlags == rySockRUDPPacket::kKeepAlive)
            ++keepAlives;
    EXPECT_EQ(keepAlives, 2) << "one from each side";
    EXPECT_FALSE(a->IsClosed());
    // B falls silent: A gives it up after 300 s without a datagram.
    link.drop = [](const Seen& seen) { return seen.from == 1; };
    int64_t silent = link.Now();
    link.RunUntil([&] { return a->IsClosed(); }, silent + 400 * kSecond);
    EXPECT_TRUE(a->IsClosed());
    int64_t lastHeard = 0;
    for (const Seen& seen : link.Trace())
        if (seen.from == 1 && seen.time < silent)
            lastHeard = seen.time + link.Settings(1).delay;
    EXPECT_GT(link.Now() - lastHeard, 300 * kSecond);
    EXPECT_LE(link.Now() - lastHeard, 300 * kSecond + kMs);
    char byte;
    EXPECT_EQ(a->Read(&byte, 1), -1);
    EXPECT_EQ(a->Write("x", 1), -1);
}

TEST(rySockRUDPCore, BytesThatArrivedBeforeTheFinAreStillReadThenMinusOne) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    a->Write("last words", 10);
    a->ShutdownWrite();
    ASSERT_TRUE(
        link.RunUntil([&] { return b->IsClosed() && a->IsClosed(); }, link.Now() + 5 * kSecond));
    EXPECT_EQ(ReadAll(b), "last words");
    char byte;
    EXPECT_EQ(b->Read(&byte, 1), -1);
}

TEST(rySockRUDPCore, ASessionRemovedRightAfterThePeersFinStillAnswersIt) {
    Link link;
    link.Record(true);
    auto syn = Datagram(1, 0, 9, rySockRUDPPacket::kSyn);
    link.Inject(1, syn.data(), int32_t(syn.size()));
    rySockRUDPSession* session = link.B().AcceptSession();
    ASSERT_NE(session, nullptr);
    link.Pump();
    // The owner removes its session as soon as it sees the end, before the socket has sent
    // anything: the answer to the FIN goes out all the same.
    const uint16_t id = session->GetId();
    auto fin = Datagram(2, 0, id, rySockRUDPPacket::kFin);
    link.Inject(1, fin.data(), int32_t(fin.size()));
    ASSERT_TRUE(session->IsClosed());
    link.B().RemoveSession(session);
    link.Pump();
    const Seen& answer = link.Trace().back();
    EXPECT_EQ(answer.from, 1);
    EXPECT_EQ(answer.header.mFlags, rySockRUDPPacket::kFin | rySockRUDPPacket::kAck);
    EXPECT_EQ(answer.header.mAcknowledged, 2u);
    EXPECT_EQ(answer.header.mSessionId, id);
}

TEST(rySockRUDPCore, MalformedDatagramsAreDroppedWithALogLine) {
    Link link;
    LineLog log;
    link.B().SetLog(&log);
    auto syn = Datagram(1, 0, 5, rySockRUDPPacket::kSyn);
    link.Inject(1, syn.data(), int32_t(syn.size()));
    rySockRUDPSession* session = link.B().AcceptSession();
    ASSERT_NE(session, nullptr);
    const uint16_t id = session->GetId();
    link.Pump();
    // The answer to the SYN is acknowledged, so the session lives on while the clock runs.
    auto ack = Datagram(0, 1, id, rySockRUDPPacket::kAck);
    link.Inject(1, ack.data(), int32_t(ack.size()));
    auto resized = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto withLength = [](std::vector<uint8_t> bytes, uint16_t length) {
        bytes[10] = uint8_t(length >> 8);
        bytes[11] = uint8_t(length);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* logged;
    } cases[] = {
        {"shorter than a header", std::vector<uint8_t>(12, 0), "packet to small 12"},
        {"a block too many", resized(Datagram(2, 0, id, 0, "abc"), 64), "size does not match"},
        {"data length beyond the datagram", withLength(Datagram(2, 0, id, 0, "abc"), 1000),
         "size does not match"},
        {"data length above 1427", withLength(Datagram(2, 0, id, 0, std::string(1427, 'a')), 1428),
         "above 1427"},
        {"unknown flags", Datagram(2, 0, id, 0x10, "abc"), "unknown flags"},
        {"SYN + FIN", Datagram(2, 0, id, 0x05, "abc"), "unknown flags"},
        {"numbered ACK", Datagram(2, 1, id, rySockRUDPPacket::kAck, "abc"), "packet number"},
        {"data without a number", Datagram(0, 0, id, 0, "abc"), "packet number"},
        {"acknowledges what was never sent", Datagram(0, 99, id, rySockRUDPPacket::kAck),
         "never sent"},
    };
    link.Record(true);
    for (const Case& c : cases) {
        // Refusals are logged a few at a time: each case gets an interval of its own.
        link.RunUntil(link.Now() + rySockRUDPCore::kRefusalLogInterval);
        log.Clear();
        size_t sent = link.Trace().size();
        link.Inject(1, c.bytes.data(), int32_t(c.bytes.size()));
        link.Pump();
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
        EXPECT_EQ(session->GetReadable(), 0) << c.what;
        EXPECT_FALSE(session->IsClosed()) << c.what;
        EXPECT_EQ(link.Trace().size(), sent) << c.what << ": nothing answered";
    }
    // From another address, even a sound datagram of the session is not the peer's.
    auto data = Datagram(2, 0, id, 0, "abc");
    link.B().Receive(data.data(), int32_t(data.size()), Address(40999), link.Now());
    EXPECT_EQ(session->GetReadable(), 0);
    link.Inject(1, data.data(), int32_t(data.size()));
    EXPECT_EQ(session->GetReadable(), 3) << "the same datagram from the peer";
}

TEST(rySockRUDPCore, BuffersHaveLimits) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    // The writer is told to wait once the send buffer is full, and gets room as it drains.
    std::vector<uint8_t> bytes(rySockRUDPSession::kSendBufferLimit + 5000, 'z');
    EXPECT_EQ(a->Write(bytes.data(), int32_t(bytes.size())), rySockRUDPSession::kSendBufferLimit);
    EXPECT_EQ(a->Write(bytes.data(), 10), 0);
    EXPECT_EQ(a->GetWritable(), 0);
    uint64_t total = 0;
    ASSERT_TRUE(link.RunUntil(
        [&] {
            total += ReadAll(b).size();
            return total == uint64_t(rySockRUDPSession::kSendBufferLimit);
        },
        link.Now() + 60 * kSecond));
    EXPECT_TRUE(
        link.RunUntil([&] { return a->GetWritable() == rySockRUDPSession::kSendBufferLimit; },
                      link.Now() + kSecond));

    // Behind a gap, the receiver keeps at most its limit of packets; the rest is neither kept
    // nor acknowledged. The packet that fills the gap is always taken, and lets all follow.
    link.Record(true);
    auto syn = Datagram(1, 0, 77, rySockRUDPPacket::kSyn);
    link.Inject(1, syn.data(), int32_t(syn.size()));
    rySockRUDPSession* idle = link.B().AcceptSession();
    ASSERT_NE(idle, nullptr);
    auto acksFor = [&](uint16_t id) {
        int acks = 0;
        for (const Seen& seen : link.Trace())
            if (seen.from == 1 && seen.header.mFlags == rySockRUDPPacket::kAck &&
                seen.header.mSessionId == id)
                ++acks;
        return acks;
    };
    const uint32_t kLimit = uint32_t(rySockRUDPSession::kReceiveLimit);
    for (uint32_t number = 3; number < 3 + kLimit + 10; ++number) {
        auto data = Datagram(number, 0, idle->GetId(), 0, "0123456789");
        link.Inject(1, data.data(), int32_t(data.size()));
    }
    link.Pump();
    EXPECT_EQ(acksFor(idle->GetId()), rySockRUDPSession::kReceiveLimit);
    EXPECT_EQ(idle->GetReadable(), 0);
    auto gap = Datagram(2, 0, idle->GetId(), 0, "0123456789");
    link.Inject(1, gap.data(), int32_t(gap.size()));
    EXPECT_EQ(idle->GetReadable(), int32_t(kLimit + 1) * 10);
}

// A receiver whose reader stops keeps what it holds bounded and refuses the rest; the sender
// probes on for as long as the receiver answers (far beyond seven tries and the minute it gives
// a silent peer), and once the reader goes on, the rest follows at once and intact.
TEST(rySockRUDPCore, AReaderThatStallsHoldsTheSenderBackAndLosesNothing) {
    Link link(7);
    for (int side = 0; side < 2; ++side) {
        link.Settings(side).delay = 5 * kMs;
        link.Settings(side).loss = 0.01;
    }
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    const uint64_t kLength = 40u << 20;
    Transfer forth(a, b, 3, kLength);
    const int64_t kBound = int64_t(rySockRUDPSession::kReceiveLimit) * rySockRUDPPacket::kMaxData;
    int64_t mostHeld = 0;
    link.RunUntil(
        [&] {
            forth.Step(false);
            mostHeld = std::max<int64_t>(mostHeld, b->GetReadable());
            return false;
        },
        link.Now() + 300 * kSecond);
    // In order at most the limit, plus what waited behind a gap when it filled.
    EXPECT_LE(mostHeld, 2 * kBound);
    EXPECT_GT(mostHeld, kBound / 2);
    EXPECT_LT(forth.Written(), kLength) << "the writer is held back";
    ASSERT_FALSE(a->IsClosed() || b->IsClosed()) << "a reader that falls behind is no dead peer";

    // Beyond what was held, bytes follow without waiting for the next probe (up to ten
    // seconds away): the receiver says when it has room.
    bool intact = true;
    uint64_t held = uint64_t(b->GetReadable());
    int64_t resumed = link.Now();
    ASSERT_TRUE(link.RunUntil(
        [&] {
            intact = intact && forth.Step();
            return !intact || forth.Read() > held;
        },
        link.Now() + 20 * kSecond));
    EXPECT_LT(link.Now() - resumed, 2 * kSecond);
    ASSERT_TRUE(link.RunUntil(
        [&] {
            intact = intact && forth.Step();
            return !intact || forth.ReadDone();
        },
        link.Now() + 120 * kSecond));
    EXPECT_TRUE(intact);
}

TEST(rySockRUDPCore, AFullWindowLeavesPacedNotAsOneBurst) {
    Link link;
    for (int side = 0; side < 2; ++side) {
        link.Settings(side).delay = 10 * kMs;
        link.Settings(side).bytesPerSecond = 100e6;
    }
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    uint64_t length = 200 * 1000 * 1000;
    Transfer transfer(a, b, 3, length);
    ASSERT_TRUE(link.RunUntil(
        [&] {
            transfer.Step();
            return a->GetStatistics().window > 1000;
        },
        link.Now() + 5 * kSecond));
    // The writer pauses until everything is answered, then writes a send buffer's worth at
    // once: with the window open, all of it could leave at one instant.
    link.RunUntil([&] { return ReadAll(b).size() == 0 && a->GetStatistics().inFlight == 0; },
                  link.Now() + 5 * kSecond);
    link.Record(true);
    std::vector<uint8_t> bytes(rySockRUDPSession::kSendBufferLimit, 'p');
    ASSERT_EQ(a->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    link.RunUntil(
        [&] {
            ReadAll(b);
            return false;
        },
        link.Now() + kSecond);
    size_t largest = 0, burst = 0;
    int64_t instant = -1;
    for (const Seen& seen : DataFrom(link, 0)) {
        burst = seen.time == instant ? burst + 1 : 1;
        instant = seen.time;
        largest = std::max(largest, burst);
    }
    // 2 ms at a quarter above the rate measured (the link carries about 70,000 packets a
    // second): a few hundred, not the window of some 3,000.
    EXPECT_LE(largest, 400u);
}

// Two cores over a link that loses, duplicates, delays and reorders move random streams both
// ways byte for byte, and then close cleanly.
TEST(rySockRUDPCore, StreamsCrossALossyLinkIntactForManySeeds) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Link link(seed);
        for (int side = 0; side < 2; ++side) {
            LinkSettings& settings = link.Settings(side);
            settings.delay = std::uniform_int_distribution<int64_t>(100, 40000)(random);
            settings.jitter = settings.delay / 4;
            settings.loss = std::uniform_real_distribution<double>(0, 0.15)(random);
            settings.duplicate = std::uniform_real_distribution<double>(0, 0.05)(random);
            settings.reorder = std::uniform_real_distribution<double>(0, 0.05)(random);
        }
        // Every fourth seed counts its packets across the 32-bit wrap.
        if (seed % 4 == 0) {
            link.A().SetFirstPacketNumber(0xFFFFFFFFu - 40);
            link.B().SetFirstPacketNumber(0xFFFFFFFFu - 300);
        }
        auto [a, b] = link.Connect(120 * kSecond);
        ASSERT_TRUE(a && b && a->IsEstablished());
        uint64_t up =
            std::uniform_int_distribution<uint64_t>(0, seed % 5 == 0 ? 3000000 : 300000)(random);
        uint64_t down = std::uniform_int_distribution<uint64_t>(0, 200000)(random);
        Transfer forth(a, b, seed, up), back(b, a, seed + 1000, down);
        bool intact = true;
        bool done = link.RunUntil(
            [&] {
                intact = intact && forth.Step() && back.Step();
                return !intact || (forth.ReadDone() && back.ReadDone());
            },
            link.Now() + 600 * kSecond);
        ASSERT_TRUE(intact);
        ASSERT_TRUE(done) << "forth " << forth.Read() << "/" << up << ", back " << back.Read()
                          << "/" << down;
        // A shuts its writing: B sees the end after the last byte, and both sessions close.
        a->ShutdownWrite();
        ASSERT_TRUE(link.RunUntil([&] { return a->IsClosed() && b->IsClosed(); },
                                  link.Now() + 300 * kSecond));
        forth.Step();
        EXPECT_TRUE(forth.ReadEnded());
        link.A().RemoveSession(a);
        link.B().RemoveSession(b);
        EXPECT_EQ(link.A().GetSessionCount() + link.B().GetSessionCount(), 0);
    }
}
