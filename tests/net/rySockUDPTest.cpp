/*
 * Tests the UDP socket rySockUDP: answering the last sender, frames packed into or split across
 * datagrams with length limits, broadcast permission, batch sending and receiving, the
 * address-taking calls SendTo, ReceiveFrom, SendBatch and ReceiveBatch, recovery after an ICMP
 * refusal, and one frame per event-loop callback. Sockets open on port 0 and talk over loopback.
 * WaitFor polls before the datagram receive calls, while ReadBlock and ReadMessage take their own
 * timeouts. Pattern gives each datagram its own bytes, so a swapped or cut datagram is noticed.
 */
#include "rySockUDP.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace {

const int32_t kPatience = 5000; // ms a test waits for a datagram that is on its way

// Until the descriptor reports one of events; false when kPatience passes without.
bool WaitFor(int descriptor, short events) {
    // Polls in 10 ms steps up to kPatience. Testing revents against events means a POLLERR that
    // poll reports unasked does not pass for POLLIN.
    const int kStepMs = 10;
    for (int waited = 0; waited < kPatience; waited += kStepMs) {
        pollfd entry{descriptor, events, 0};
        if (poll(&entry, 1, kStepMs) > 0 && (entry.revents & events))
            return true;
    }
    return false;
}

// The bytes of datagram number index: each datagram's own, so that a swap shows.
std::vector<uint8_t> Pattern(int index, int32_t length) {
    // A length of 0 or less gives an empty vector. Byte i is (index*37 + i*11) mod 256, so
    // datagram 1 starts 37, 48, 59.
    std::vector<uint8_t> bytes(size_t(length > 0 ? length : 0));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(index * 37 + int(i) * 11);
    return bytes;
}

// A port nobody listens on: the one a socket had until it closed.
int ClosedPort() {
    rySockUDP socket(0);
    socket.Open();
    return socket.GetPort();
}

// ReadMessage records each sender as the peer, so WriteText answers the second sender. The first
// gets nothing, and its read with timeout 0 returns false at once.
TEST(rySockUDP, WriteAfterReadFromAnswersTheLastSender) {
    rySockUDP service(0), first(0), second(0);
    service.Open();
    first.Open();
    second.Open();
    ASSERT_GT(service.GetPort(), 0);
    ryMessage message;

    first.WriteTextTo("127.0.0.1", service.GetPort(), "hello\tfrom\tfirst", "\f");
    ASSERT_TRUE(service.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("first", message.GetField("from").GetText());
    EXPECT_EQ(first.GetPort(), service.GetPeerPort());
    EXPECT_STREQ("127.0.0.1", service.GetPeerAddress().GetText());

    // localhost resolves to the same loopback address, so the peer address stays 127.0.0.1.
    second.WriteTextTo("localhost", service.GetPort(), "hello\tfrom\tsecond", "\f");
    ASSERT_TRUE(service.ReadMessage(message, "\f", kPatience));
    EXPECT_EQ(second.GetPort(), service.GetPeerPort());

    service.WriteText("answer", "\f");
    ASSERT_TRUE(second.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("answer", message.GetName().GetText());
    EXPECT_EQ(service.GetPort(), second.GetPeerPort());
    EXPECT_FALSE(first.ReadMessage(message, "\f", 0));
}

// The received datagrams are joined and cut at form feeds, so a frame may span datagrams and a
// datagram may hold several frames. Input longer than the frame limit or the read area is dropped,
// and reading resumes with the next frame, keeping the socket open.
TEST(rySockUDP, FramesSpanDatagramsAndBadInputIsDropped) {
    const std::string eighty(80, 'x');
    // Without a limit of its own a receiver takes what one datagram could carry, 64 KB.
    const std::vector<std::string> overDatagramSize(47, std::string(1400, 'z'));
    std::vector<std::string> thenOk = overDatagramSize;
    thenOk.push_back("ok\f");
    struct Case {
        const char* name;
        std::vector<std::string> datagrams;
        std::vector<std::string> frames;
        int32_t limit; // 0: the default
    } cases[] = {
        {"two frames in one datagram", {"a\fb\f"}, {"a", "b"}, 100},
        {"one frame in two datagrams", {"hel", "lo\f"}, {"hello"}, 100},
        {"datagram longer than the read area",
         {std::string(2000, 'y') + "\f", "ok\f"},
         {"ok"},
         100},
        {"frame longer than the limit", {eighty, eighty, "ok\f"}, {"ok"}, 100},
        {"frame longer than a datagram", thenOk, {"ok"}, 0},
    };
    for (const Case& c : cases) {
        rySockUDP receiver(0), sender(0);
        receiver.Open();
        sender.Open();
        if (c.limit > 0)
            receiver.SetMaxFrameLength(c.limit);
        // After SetDestination, plain Write sends to the receiver.
        sender.SetDestination("127.0.0.1", receiver.GetPort());
        for (const std::string& datagram : c.datagrams)
            sender.Write(datagram.data(), int32_t(datagram.size()));
        std::vector<std::string> frames;
        ryString frame;
        // Stops at the expected count or when a read waits kPatience in vain, so a missing frame
        // ends the loop instead of hanging it.
        while (frames.size() < c.frames.size() && receiver.ReadBlock(frame, "\f", kPatience)) {
            // A long frame shows as its length, so that a failure stays readable.
            std::string text = frame.GetText();
            frames.push_back(text.size() > 100 ? std::to_string(text.size()) + " bytes" : text);
        }
        EXPECT_EQ(c.frames, frames) << c.name;
        EXPECT_TRUE(receiver.IsOpen()) << c.name;
    }
}

TEST(rySockUDP, LoopbackBroadcastNeedsTheBroadcastOption) {
    rySockUDP receiver(0), sender(0);
    receiver.Open();
    sender.Open();
    try {
        sender.WriteTextTo("127.255.255.255", receiver.GetPort(), "discover", "\f");
        ADD_FAILURE() << "broadcast sent without the option";
    } catch (ryException& e) {
        // Without the broadcast option, the kernel refuses with EACCES.
        EXPECT_EQ(EACCES, e.GetCode());
        EXPECT_STREQ("rySockClnt::Write() sendto()", e.GetWhere().GetText());
    }
    // The datagram calls report the refusal instead of throwing.
    const sockaddr_in broadcast = rySockUDP::ResolveAddress("127.255.255.255", receiver.GetPort());
    uint8_t byte = 'x';
    int error = 0;
    EXPECT_FALSE(sender.SendTo(broadcast, &byte, 1, &error));
    EXPECT_EQ(EACCES, error);
    rySockUDPDatagram datagram;
    datagram.address = broadcast;
    datagram.data = &byte;
    datagram.length = 1;
    error = 0;
    EXPECT_EQ(0, sender.SendBatch(&datagram, 1, &error));
    EXPECT_EQ(EACCES, error);
    // A refused datagram leaves the socket, which may serve other peers, open.
    ASSERT_TRUE(sender.IsOpen());

    // With the option set, the same send reaches the receiver.
    sender.SetBroadcast(true);
    sender.WriteTextTo("127.255.255.255", receiver.GetPort(), "discover", "\f");
    ryMessage message;
    ASSERT_TRUE(receiver.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("discover", message.GetName().GetText());
}

// Received datagrams fill entries in arrival order. One longer than its entry's capacity is
// dropped, and the entry takes the next datagram: with capacity 64, the lengths 10, 500, 20 and 30
// arrive as datagrams 0, 2 and 3 in entries 0-2. An empty datagram arrives with length 0.
TEST(rySockUDP, BatchesArriveInOrderAndLongDatagramsAreDropped) {
    struct Case {
        const char* name;
        std::vector<int32_t> lengths;    // of the datagrams sent, in one batch
        std::vector<int32_t> capacities; // of the receive entries
        std::vector<int> arrived;        // the numbers of the datagrams received, in order
    } cases[] = {
        {"varied lengths, an empty one among them",
         {1, 0, 700, 1472, 9000, 3},
         {9000, 9000, 9000, 9000, 9000, 9000, 9000},
         {0, 1, 2, 3, 4, 5}},
        {"longer than the capacity", {10, 500, 20, 30}, {64, 64, 64, 64}, {0, 2, 3}},
        {"the first dropped, the second fits a larger entry", {100, 10}, {50, 200}, {1}},
        {"nothing sent", {}, {64, 64}, {}},
    };
    for (const Case& c : cases) {
        rySockUDP receiver(0), sender(0);
        receiver.Open();
        sender.Open();
        // 1 MB buffers let a batch that includes a 9000-byte datagram pass without kernel drops.
        receiver.SetBufferSizes(1 << 20, 1 << 20);
        sender.SetBufferSizes(1 << 20, 1 << 20);
        const sockaddr_in to = rySockUDP::ResolveAddress("127.0.0.1", receiver.GetPort());

        std::vector<std::vector<uint8_t>> sent;
        std::vector<rySockUDPDatagram> out(c.lengths.size());
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            sent.push_back(Pattern(int(i), c.lengths[i]));
            out[i].address = to;
            out[i].data = sent[i].data();
            out[i].length = c.lengths[i];
        }
        // Starts at -1, so the check for 0 shows that SendBatch wrote it.
        int error = -1;
        EXPECT_EQ(int32_t(out.size()), sender.SendBatch(out.data(), int32_t(out.size()), &error))
            << c.name;
        EXPECT_EQ(0, error) << c.name;

        std::vector<std::vector<uint8_t>> buffers;
        std::vector<rySockUDPDatagram> in(c.capacities.size());
        for (size_t i = 0; i < in.size(); ++i) {
            buffers.emplace_back(size_t(c.capacities[i]));
            in[i].data = buffers[i].data();
            in[i].capacity = c.capacities[i];
        }
        // Buffer and capacity pairs before receiving, to check afterwards that ReceiveBatch only
        // rearranged them.
        std::vector<std::pair<uint8_t*, int32_t>> owned;
        for (const rySockUDPDatagram& entry : in)
            owned.emplace_back(entry.data, entry.capacity);

        // As a rule one call brings them all; more are taken while some are on their way.
        int32_t got = 0;
        // Each call fills the entries from index got onward, so datagrams that arrive late land
        // after those already taken.
        if (c.arrived.empty()) {
            EXPECT_EQ(0, receiver.ReceiveBatch(in.data(), int32_t(in.size()))) << c.name;
        } else {
            while (got < int32_t(c.arrived.size()) && WaitFor(receiver.GetDescriptor(), POLLIN))
                got += receiver.ReceiveBatch(in.data() + got, int32_t(in.size()) - got);
        }
        ASSERT_EQ(int32_t(c.arrived.size()), got) << c.name;
        for (int32_t i = 0; i < got; ++i) {
            const rySockUDPDatagram& entry = in[size_t(i)];
            const std::vector<uint8_t>& expected = sent[size_t(c.arrived[size_t(i)])];
            EXPECT_EQ(int32_t(expected.size()), entry.length) << c.name << " #" << i;
            EXPECT_EQ(expected, std::vector<uint8_t>(entry.data, entry.data + entry.length))
                << c.name << " #" << i;
            // FormatSockAddress writes address:port.
            EXPECT_STREQ(("127.0.0.1:" + std::to_string(sender.GetPort())).c_str(),
                         rySockUDP::FormatSockAddress(entry.address).GetText())
                << c.name << " #" << i;
        }
        // The entries hold the same buffers, each with its own capacity.
        std::vector<std::pair<uint8_t*, int32_t>> after;
        for (const rySockUDPDatagram& entry : in)
            after.emplace_back(entry.data, entry.capacity);
        // Sorted because an entry may end up with another entry's buffer, as long as each buffer
        // keeps its own capacity.
        std::sort(owned.begin(), owned.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(owned, after) << c.name;
        // Nothing is left: another call returns 0 and the socket stays open.
        EXPECT_EQ(0, receiver.ReceiveBatch(in.data(), int32_t(in.size()))) << c.name;
        EXPECT_TRUE(receiver.IsOpen()) << c.name;
    }
}

// Datagram calls carry their own address. SendTo and ReceiveFrom leave the peer set by
// SetDestination unchanged, so WriteText still reaches first.
TEST(rySockUDP, DatagramCallsLeaveThePeerAddressAlone) {
    rySockUDP service(0), first(0), second(0);
    service.Open();
    first.Open();
    second.Open();
    service.SetDestination("127.0.0.1", first.GetPort());

    const sockaddr_in to = rySockUDP::ResolveAddress("localhost", service.GetPort());
    const std::string text = "from second";
    // Two copies: the second is read with a buffer that is too small.
    ASSERT_TRUE(second.SendTo(to, text.data(), int32_t(text.size())));
    ASSERT_TRUE(second.SendTo(to, text.data(), int32_t(text.size())));
    ASSERT_TRUE(WaitFor(service.GetDescriptor(), POLLIN));

    char buffer[64];
    sockaddr_in from{};
    ASSERT_EQ(int32_t(text.size()), service.ReceiveFrom(buffer, sizeof buffer, from));
    EXPECT_EQ(text, std::string(buffer, text.size()));
    EXPECT_EQ(second.GetPort(), ntohs(from.sin_port));
    EXPECT_STREQ("127.0.0.1", rySockBase::FormatAddress(from.sin_addr).GetText());
    // Too long for the buffer: dropped, the sender not reported.
    sockaddr_in untouched{};
    ASSERT_TRUE(WaitFor(service.GetDescriptor(), POLLIN));
    // A 4-byte buffer is shorter than the 11-byte datagram, so ReceiveFrom returns 0 and leaves
    // the address zero.
    EXPECT_EQ(0, service.ReceiveFrom(buffer, 4, untouched));
    EXPECT_EQ(0, untouched.sin_port);
    // The dropped datagram is gone: nothing waits, so 0 again.
    EXPECT_EQ(0, service.ReceiveFrom(buffer, sizeof buffer, from));

    EXPECT_EQ(first.GetPort(), service.GetPeerPort());
    EXPECT_STREQ("127.0.0.1", service.GetPeerAddress().GetText());
    service.WriteText("still first", "\f");
    ryMessage message;
    ASSERT_TRUE(first.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("still first", message.GetName().GetText());
}

// Linux reports an ICMP port unreachable to an unconnected UDP socket only with IP_RECVERR,
// which the test sets to see that the error, once reported, breaks nothing.
TEST(rySockUDP, ARefusedDatagramLeavesTheSocketUsable) {
    // Runs once with SendTo/ReceiveFrom and once with SendBatch/ReceiveBatch.
    for (bool batch : {false, true}) {
        const char* name = batch ? "batch calls" : "single calls";
        rySockUDP socket(0), peer(0);
        socket.Open();
        peer.Open();
        int on = 1;
        ASSERT_EQ(0, setsockopt(socket.GetDescriptor(), IPPROTO_IP, IP_RECVERR, &on, sizeof on));
        const sockaddr_in closed = rySockUDP::ResolveAddress("127.0.0.1", ClosedPort());
        const sockaddr_in toPeer = rySockUDP::ResolveAddress("127.0.0.1", peer.GetPort());
        uint8_t bytes[] = {'p', 'i', 'n', 'g'};
        rySockUDPDatagram datagrams[2];
        for (rySockUDPDatagram& datagram : datagrams) {
            datagram.address = toPeer;
            datagram.data = bytes;
            datagram.length = sizeof bytes;
        }
        auto refuse = [&] {
            // A send to the closed port succeeds; the ICMP answer then shows as POLLERR on the
            // socket.
            ASSERT_TRUE(socket.SendTo(closed, bytes, sizeof bytes)) << name;
            ASSERT_TRUE(WaitFor(socket.GetDescriptor(), POLLERR)) << name;
        };

        // The refusal comes with the next send, which did not go; the one after it goes.
        refuse();
        // The pending refusal comes with the next send, which reports ECONNREFUSED and sends
        // nothing; the send after it goes through.
        int error = 0;
        if (batch) {
            EXPECT_EQ(0, socket.SendBatch(datagrams, 2, &error)) << name;
            EXPECT_EQ(ECONNREFUSED, error) << name;
            EXPECT_EQ(2, socket.SendBatch(datagrams, 2, &error)) << name;
        } else {
            EXPECT_FALSE(socket.SendTo(toPeer, bytes, sizeof bytes, &error)) << name;
            EXPECT_EQ(ECONNREFUSED, error) << name;
            EXPECT_TRUE(socket.SendTo(toPeer, bytes, sizeof bytes, &error)) << name;
        }
        // A successful call sets error back to 0.
        EXPECT_EQ(0, error) << name;
        char buffer[16];
        sockaddr_in from{};
        ASSERT_TRUE(WaitFor(peer.GetDescriptor(), POLLIN)) << name;
        EXPECT_EQ(4, peer.ReceiveFrom(buffer, sizeof buffer, from)) << name;
        EXPECT_EQ(socket.GetPort(), ntohs(from.sin_port)) << name;

        // A refusal waiting when a datagram is there does not hide it.
        refuse();
        // Refuses again, then has a datagram arrive: the receive must return the datagram despite
        // the pending error.
        ASSERT_TRUE(peer.SendTo(rySockUDP::ResolveAddress("127.0.0.1", socket.GetPort()), bytes,
                                sizeof bytes))
            << name;
        ASSERT_TRUE(WaitFor(socket.GetDescriptor(), POLLIN)) << name;
        if (batch) {
            rySockUDPDatagram in;
            in.data = reinterpret_cast<uint8_t*>(buffer);
            in.capacity = sizeof buffer;
            EXPECT_EQ(1, socket.ReceiveBatch(&in, 1)) << name;
            EXPECT_EQ(4, in.length) << name;
            EXPECT_EQ(peer.GetPort(), ntohs(in.address.sin_port)) << name;
        } else {
            EXPECT_EQ(4, socket.ReceiveFrom(buffer, sizeof buffer, from)) << name;
            EXPECT_EQ(peer.GetPort(), ntohs(from.sin_port)) << name;
        }
        EXPECT_TRUE(socket.IsOpen()) << name;

        // Only a closed socket throws.
        socket.Close();
        // After Close, the same calls throw instead of reporting through a return value.
        EXPECT_THROW(socket.SendTo(toPeer, bytes, sizeof bytes), ryException) << name;
        EXPECT_THROW(socket.SendBatch(datagrams, 2), ryException) << name;
        EXPECT_THROW(socket.ReceiveFrom(buffer, sizeof buffer, from), ryException) << name;
    }
}

// Records the event kind of each callback and stops after three frames or on the timer.
class DatagramLoop : public ryEventLoop {
public:
    std::vector<std::string> frames;
    std::vector<int> kinds;

    void OnReadUDPSocket(rySockUDP& socket) override {
        kinds.push_back(socket.GetEventHandle().GetKind());
        ryString frame;
        if (socket.ReadBlock(frame, "\f", -1))
            frames.emplace_back(frame.GetText());
        if (frames.size() == 3)
            StopLoop();
    }
    void OnTimer() override { StopLoop(); }
};

// One datagram holds three frames. The first callback comes from the plain descriptor event. The
// next two come from semaphore events for frames still buffered, since the descriptor shows
// nothing new. Afterwards the handle is plain again and watches the socket's descriptor.
TEST(rySockUDP, FramesOfOneDatagramAreHandedOutOnePerCallback) {
    DatagramLoop loop;
    loop.SetTimer(10000);
    rySockUDP receiver(&loop, 0), sender(0);
    receiver.Open();
    sender.Open();
    sender.WriteTextTo("127.0.0.1", receiver.GetPort(), "a\fb\fc", "\f");
    loop.Run();

    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), loop.frames);
    const int plain = ryEventHandle::kPlain, semaphore = ryEventHandle::kSemaphore;
    EXPECT_EQ((std::vector<int>{plain, semaphore, semaphore}), loop.kinds);
    EXPECT_EQ(plain, receiver.GetEventHandle().GetKind());
    EXPECT_EQ(receiver.GetDescriptor(), receiver.GetEventHandle().GetDescriptor());
}

} // namespace
