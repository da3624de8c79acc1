// The relay's rules on two scripted sides and a virtual clock: push-back both ways, everything
// written before a close, the linger after the local end, and what is dropped when the far
// side goes away.

#include "TunnelRelay.h"
#include "TunnelSide.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// A side that hands out what the test gives it and takes what its room allows.
struct ScriptedSide : TunnelSide {
    std::string incoming;   // what Read hands out, in pieces of at most the read size
    bool ended = false;     // once incoming is read: Read answers -1
    int64_t room = INT_MAX; // how many more bytes Write takes
    bool gone = false;      // Write answers -1
    bool unsent = false;    // bytes it took wait inside it (a socket's write buffer)
    std::string written;
    bool shut = false;
    int reads = 0;
    int writes = 0;

    int32_t Read(char* buffer, int32_t size) override {
        ++reads;
        if (incoming.empty())
            return ended ? -1 : 0;
        size_t count = std::min(incoming.size(), size_t(size));
        incoming.copy(buffer, count);
        incoming.erase(0, count);
        return int32_t(count);
    }
    int32_t Write(const char* bytes, int32_t length) override {
        ++writes;
        if (gone)
            return -1;
        int32_t taken = int32_t(std::min<int64_t>(length, room));
        room -= taken;
        written.append(bytes, size_t(taken));
        return taken;
    }
    bool HasUnsent() const override { return unsent; }
    void ShutdownWrite() override { shut = true; }
};

struct Relay {
    explicit Relay(int32_t lingerMs = 1000, bool farHalfCloses = true)
        : relay(local, far, lingerMs, farHalfCloses) {}
    // Each step as if both sides had reported bytes and room.
    void Step(uint32_t ready = TunnelRelay::kAllReady) { relay.Step(now, ready); }
    void At(int64_t ms) {
        now = ms;
        relay.Step(now, TunnelRelay::kAllReady);
    }
    ScriptedSide local;
    ScriptedSide far;
    TunnelRelay relay;
    int64_t now = 0;
};

const int32_t kBuffer = TunnelRelay::kBufferSize;

TEST(TunnelRelayRules, PushesBackBothWaysAndHoldsAtMostOneBufferEach) {
    // The far side is full: one buffer is read from the local side, then nothing more.
    Relay up;
    up.local.incoming.assign(size_t(5 * kBuffer), 'u');
    up.far.room = 100;
    up.Step();
    EXPECT_EQ(100u, up.far.written.size());
    EXPECT_EQ(size_t(4 * kBuffer), up.local.incoming.size());
    EXPECT_FALSE(up.relay.WantsLocalRead());
    EXPECT_TRUE(up.relay.WantsFarWrite());
    EXPECT_EQ(kBuffer - 100, up.relay.GetHeldUp());
    up.far.room = INT_MAX;
    up.Step();
    EXPECT_EQ(size_t(5 * kBuffer), up.far.written.size());
    EXPECT_TRUE(up.relay.WantsLocalRead());

    // A socket that still sends what it took gets nothing new, and its source is not read.
    Relay down;
    down.far.incoming = "answer";
    down.local.unsent = true;
    down.Step();
    EXPECT_EQ(0, down.far.reads);
    EXPECT_FALSE(down.relay.WantsFarRead());
    down.local.unsent = false;
    down.Step();
    EXPECT_EQ("answer", down.local.written);

    // A slow local writer holds one buffer from the far side and asks to be woken for room.
    Relay slow;
    slow.far.incoming.assign(size_t(3 * kBuffer), 'd');
    slow.local.room = 10;
    slow.Step();
    EXPECT_TRUE(slow.relay.WantsLocalWrite());
    EXPECT_FALSE(slow.relay.WantsFarRead());
    EXPECT_EQ(size_t(2 * kBuffer), slow.far.incoming.size());
}

// A side that had nothing (or no room) is asked again only once it reported bytes (or room):
// the steps that events of the other side cause cost it no call.
TEST(TunnelRelayRules, AsksASideAgainOnlyAfterItReportedBytesOrRoom) {
    Relay r;
    r.far.room = 10;
    r.local.incoming = "0123456789abcdef";
    r.Step();
    int localReads = r.local.reads, farReads = r.far.reads, farWrites = r.far.writes;
    r.Step(TunnelRelay::kLocalWritable);
    r.Step(TunnelRelay::kLocalWritable);
    EXPECT_EQ(localReads, r.local.reads);
    EXPECT_EQ(farReads, r.far.reads);
    EXPECT_EQ(farWrites, r.far.writes);
    r.far.room = 100;
    r.far.incoming = "reply";
    r.Step(TunnelRelay::kFarWritable);
    EXPECT_EQ("0123456789abcdef", r.far.written);
    EXPECT_EQ(farReads, r.far.reads);
    r.Step(TunnelRelay::kFarReadable);
    EXPECT_EQ("reply", r.local.written);
}

// However the far side's end meets the bytes still on their way, the local side gets every
// one of them before its writing is shut.
TEST(TunnelRelayRules, WritesEverythingTheFarSideSentBeforeTheLocalEnd) {
    const struct {
        const char* name;
        int64_t localRoom;
        bool localUnsent;
    } cases[] = {
        {"the local side takes all at once", INT_MAX, false},
        {"the local side takes a little at a time", 7, false},
        {"the local socket still sends what it took", INT_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay r;
        const std::string sent(size_t(kBuffer + 1000), 'x');
        r.far.incoming = sent;
        r.far.ended = true;
        r.local.room = c.localRoom;
        r.local.unsent = c.localUnsent;
        r.Step();
        for (int i = 0; i < 100000 && !r.relay.IsDone(); ++i) {
            EXPECT_FALSE(r.local.shut);
            r.local.room = c.localRoom;
            r.local.unsent = false;
            r.Step();
        }
        EXPECT_EQ(sent, r.local.written);
        EXPECT_TRUE(r.local.shut);
        EXPECT_EQ(TunnelRelay::End::kFarEnded, r.relay.GetEnd());
        EXPECT_TRUE(r.relay.TakeEvents() & TunnelRelay::kFarEnded);
    }
}

TEST(TunnelRelayRules, ShutsTheSessionOnlyAfterTheFarSideWasSilentForTheLinger) {
    Relay r(1000);
    r.local.incoming = "request";
    r.local.ended = true;
    r.far.room = 3;
    r.At(0);
    // The request is not all sent: the linger has not begun.
    EXPECT_EQ(-1, r.relay.GetDeadline());
    r.far.room = INT_MAX;
    r.At(100);
    EXPECT_EQ("request", r.far.written);
    EXPECT_EQ(1100, r.relay.GetDeadline());
    EXPECT_TRUE(r.relay.TakeEvents() & TunnelRelay::kLocalEnded);

    // An answer starts the time again.
    r.far.incoming = "answer";
    r.At(900);
    EXPECT_EQ("answer", r.local.written);
    EXPECT_EQ(1900, r.relay.GetDeadline());
    r.At(1899);
    EXPECT_FALSE(r.far.shut);
    r.At(1900);
    EXPECT_TRUE(r.far.shut);
    EXPECT_EQ(-1, r.relay.GetDeadline());
    EXPECT_TRUE(r.relay.TakeEvents() & TunnelRelay::kLingerExpired);
    EXPECT_FALSE(r.relay.IsDone());

    // The session answers the FIN with its end: the tunnel is done.
    r.far.ended = true;
    r.At(1950);
    EXPECT_EQ(TunnelRelay::End::kFarEnded, r.relay.GetEnd());
    EXPECT_EQ(0, r.relay.GetDropped());
}

TEST(TunnelRelayRules, AStreamThatCannotHalfCloseEndsOnceItSentEverything) {
    // Without a linger it ends with the local side.
    Relay atOnce(0, false);
    atOnce.local.ended = true;
    atOnce.At(0);
    EXPECT_EQ(TunnelRelay::End::kLocalEnded, atOnce.relay.GetEnd());

    Relay r(500, false);
    r.local.ended = true;
    r.At(0);
    r.far.incoming = "answer";
    r.At(400);
    EXPECT_EQ(900, r.relay.GetDeadline());
    // The stream still sends what it took: the relay waits for it.
    r.far.unsent = true;
    r.At(900);
    EXPECT_FALSE(r.relay.IsDone());
    r.far.unsent = false;
    r.At(901);
    EXPECT_EQ(TunnelRelay::End::kLocalEnded, r.relay.GetEnd());
    EXPECT_FALSE(r.far.shut);
    EXPECT_EQ("answer", r.local.written);
}

TEST(TunnelRelayRules, WhatTheFarSideNoLongerTakesIsCountedAndStillRead) {
    Relay r;
    r.local.incoming.assign(size_t(kBuffer), 'a');
    r.far.room = 1000;
    r.Step();
    r.far.gone = true;
    r.local.incoming.assign(500, 'b');
    r.Step();
    EXPECT_TRUE(r.relay.TakeEvents() & TunnelRelay::kFarGone);
    // The held rest and the later bytes: read, so the local connection is not reset.
    EXPECT_EQ(int64_t(kBuffer - 1000 + 500), r.relay.GetDropped());
    EXPECT_TRUE(r.local.incoming.empty());
    EXPECT_TRUE(r.relay.WantsLocalRead());
    EXPECT_FALSE(r.relay.IsDone());
    // No linger and no FIN for a side that is gone; its end ends the relay.
    r.local.ended = true;
    r.Step();
    EXPECT_EQ(-1, r.relay.GetDeadline());
    EXPECT_FALSE(r.far.shut);
    r.far.ended = true;
    r.Step();
    EXPECT_EQ(TunnelRelay::End::kFarEnded, r.relay.GetEnd());
}

TEST(TunnelRelayRules, ALocalSideThatTakesNothingMoreEndsTheRelay) {
    Relay r;
    r.far.incoming = "late answer";
    r.local.gone = true;
    r.Step();
    EXPECT_EQ(TunnelRelay::End::kLocalGone, r.relay.GetEnd());
    EXPECT_FALSE(r.relay.WantsLocalRead());
    EXPECT_FALSE(r.relay.WantsFarRead());
}

// Standard input and output are shared with the program's caller: they are read and written
// without waiting while the tunnel runs, and left blocking again afterwards.
TEST(TunnelStdioSide, NeverWaitsAndLeavesTheDescriptorsAsItFoundThem) {
    // The program ignores SIGPIPE; so does this test while it writes to a closed pipe.
    void (*former)(int) = signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out));
    {
        TunnelStdioSide side(in[0], out[1]);
        char buffer[16];
        EXPECT_EQ(0, side.Read(buffer, sizeof buffer));
        ASSERT_EQ(3, write(in[1], "abc", 3));
        EXPECT_EQ(3, side.Read(buffer, sizeof buffer));
        // A full pipe takes what fits and then nothing, without blocking.
        std::string big(1 << 20, 'z');
        int32_t taken = side.Write(big.data(), int32_t(big.size()));
        EXPECT_GT(taken, 0);
        EXPECT_LT(taken, int32_t(big.size()));
        EXPECT_EQ(0, side.Write(big.data(), int32_t(big.size())));
        close(in[1]);
        EXPECT_EQ(-1, side.Read(buffer, sizeof buffer));
        close(out[0]);
        EXPECT_EQ(-1, side.Write("x", 1));
    }
    EXPECT_FALSE(fcntl(in[0], F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(out[1], F_GETFL) & O_NONBLOCK);
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, former);
}

} // namespace
