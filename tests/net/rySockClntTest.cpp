/*
 * Drives rySockClnt over loopback connections built by Connection and checks framing, exact reads,
 * timeouts and connection setup. Frames are delimited text read with ReadBlock, ReadMessage or
 * ReadFrame. The tests cover frames split across reads, partial frames kept in the receive buffer,
 * size limits that close the connection, buffer capacity given back after large frames, and NUL
 * bytes. Writes too large for the socket buffers run on a second thread so the reading side can
 * drain them. Raised turns an expected ryException into a value so its code, where text and error
 * text can be checked.
 */
#include "rySockClnt.h"

#include "ryException.h"
#include "ryMessage.h"
#include "rySockSrv.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const int32_t kPatience = 5000; // ms a test waits for bytes that are on their way

// A connection over loopback: client opened to server, peer accepted from it.
struct Connection {
    rySockSrv server{0};
    rySockClnt client;
    rySockClnt peer;

    Connection() {
        server.Listen();
        client.SetHost("127.0.0.1", server.GetPort());
        client.Open(0);
        EXPECT_TRUE(server.Accept(peer, ""));
    }
};

// A loopback port where nothing listens: bound, so no one else takes it meanwhile.
struct ClosedPort {
    // Bound but never listening, so a connect to it is refused; binding port 0 lets the system
    // pick the port.
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;

    ClosedPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, bind(descriptor, reinterpret_cast<sockaddr*>(&address), length));
        // getsockname reads back the port the system picked.
        EXPECT_EQ(0, getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length));
        port = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(descriptor); }
};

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

std::string Where(const char* format, int port) {
    char text[128];
    snprintf(text, sizeof text, format, port);
    return text;
}

TEST(rySockClntFrames, FrameSentByteByByteCompletesWithItsLastByte) {
    Connection c;
    const std::string frame = "login\tuser\tanna\f";
    ryString out;
    for (size_t i = 0; i < frame.size(); ++i) {
        c.client.Write(&frame[i], 1);
        ASSERT_TRUE(c.peer.WaitForData(kPatience, false));
        bool last = i + 1 == frame.size();
        // With timeout 0, each call takes what has arrived and reports a frame only once the
        // delimiter byte is in.
        ASSERT_EQ(last, c.peer.ReadBlock(out, "\f", 0)) << "after byte " << i;
    }
    EXPECT_STREQ("login\tuser\tanna", out.GetText());
    // The delimiter is consumed, not left in the buffer.
    EXPECT_TRUE(c.peer.GetReceiveBuffer().IsEmpty());
}

TEST(rySockClntFrames, LongMessageWrittenBlockingIsAssembledFromManyReads) {
    Connection c;
    ryMessage sent("upload");
    std::string data(3 * 1024 * 1024, 'x');
    // A marker every 1499 bytes, so a misplaced piece of the 3 MiB field shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); i += 1499)
        data[i] = char('a' + i % 26);
    sent.SetField("data", data.c_str());
    sent.SetField("end", "1");
    // More than the socket buffers hold: the blocking write needs the reader running.
    std::thread writer([&] { c.client.WriteMessage(sent, "\f"); });
    ryMessage received;
    bool got = c.peer.ReadMessage(received, "\f", kPatience);
    // Joined before the assertion, so the thread never outlives the connection.
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_STREQ("upload", received.GetName().GetText());
    EXPECT_TRUE(received.GetField("data") == data.c_str());
    EXPECT_STREQ("1", received.GetField("end").GetText());
}

TEST(rySockClntFrames, HalfFrameThenSilenceKeepsTheBytes) {
    Connection c;
    c.client.Write("ping\tn\t");
    ryMessage message;
    // 200 ms pass without a frame, yet the connection stays open and the partial bytes remain
    // buffered.
    EXPECT_FALSE(c.peer.ReadMessage(message, "\f", 200));
    EXPECT_TRUE(c.peer.IsOpen());
    EXPECT_STREQ("ping\tn\t", c.peer.GetReceiveBuffer().GetText());
    // This one write completes the first frame and carries a whole second one, which the next call
    // takes from the buffer.
    c.client.Write("1\fpong\f");
    ASSERT_TRUE(c.peer.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("ping", message.GetName().GetText());
    EXPECT_STREQ("1", message.GetField("n").GetText());
    ASSERT_TRUE(c.peer.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("pong", message.GetName().GetText());
}

TEST(rySockClntFrames, PeerClosingMidFrameRaisesSocketClosed) {
    struct Case {
        const char* where;
        void (*read)(rySockClnt&);
    } cases[] = {
        {"rySockClnt::ReadBlock()",
         [](rySockClnt& s) {
             ryString out;
             s.ReadBlock(out, "\f", kPatience);
         }},
        {"rySockClnt::ReadBlock()",
         [](rySockClnt& s) {
             ryMessage message;
             s.ReadMessage(message, "\f", kPatience);
         }},
        {"rySockClnt::ReadBlock()",
         [](rySockClnt& s) {
             ryMessage message;
             // With timeout -1 the call is retried after each WaitForData until the close is
             // noticed.
             while (!s.ReadMessage(message, "\f", -1))
                 s.WaitForData(kPatience, false);
         }},
        {"rySockClnt::ReadExactEx()",
         [](rySockClnt& s) {
             char block[16];
             s.ReadExactEx(block, sizeof block, kPatience);
         }},
    };
    for (const Case& k : cases) {
        Connection c;
        c.client.Write("half\tframe");
        c.client.Close();
        // The client wrote half a frame and closed; every read path must report the close rather
        // than a timeout.
        ryException e = Raised([&] { k.read(c.peer); });
        EXPECT_EQ(-1, e.GetCode());
        EXPECT_STREQ("Socket closed", e.GetErrorText().GetText());
        // Both ReadMessage cases report the where text of ReadBlock.
        EXPECT_STREQ(k.where, e.GetWhere().GetText());
        EXPECT_FALSE(c.peer.IsOpen());
    }
}

TEST(rySockClntFrames, FrameLongerThanTheLimitClosesTheConnection) {
    struct Case {
        std::string sent;
        bool accepted;
    } cases[] = {
        {std::string(1000, 'a') + "\f", true},
        {std::string(1001, 'a'), false},
        {std::string(4000, 'a') + "\f", false},
        {"ok\f" + std::string(3000, 'a'), false},
    };
    // The limit of 1000 counts the frame without its delimiter. 1000 bytes plus a delimiter pass;
    // 1001 bytes with no delimiter are already too many; a short frame followed by 3000 bytes
    // fails on a later read.
    for (const Case& k : cases) {
        Connection c;
        c.peer.SetMaxFrameLength(1000);
        c.client.Write(k.sent.data(), int32_t(k.sent.size()));
        ryString frame;
        if (k.accepted) {
            ASSERT_TRUE(c.peer.ReadBlock(frame, "\f", kPatience));
            EXPECT_EQ(1000, frame.GetLength());
            continue;
        }
        ryException e = Raised([&] {
            // Up to ten reads, since the refusal may come only after an accepted frame or after
            // several arrivals.
            for (int read = 0; read < 10; ++read)
                c.peer.ReadBlock(frame, "\f", kPatience);
        });
        EXPECT_EQ(-1, e.GetCode()) << k.sent.size();
        EXPECT_STREQ("Frame longer than 1000 bytes", e.GetErrorText().GetText());
        EXPECT_STREQ("rySockClnt::ReadBlock()", e.GetWhere().GetText());
        EXPECT_FALSE(c.peer.IsOpen());
    }
}

// A peer that sends a frame byte by byte, each byte well within the timeout of the last, must
// not stretch a read beyond its timeout: the call gives up with the frame incomplete, keeps
// what came, and a later call completes it.
TEST(rySockClntFrames, TimeoutCountsFromTheCallNotFromTheLastByte) {
    const std::string frame = "slow\tpeer\t" + std::string(20, 'x') + "\f";
    // 31 bytes at 30 ms each take about 0.9 s, far past the 150 ms timeout, although every single
    // gap is shorter than the timeout.
    const int32_t timeout = 150, gapMs = 30; // the whole frame takes about 0.9 s
    struct Case {
        const char* name;
        std::function<bool(rySockClnt&, int32_t)> read;
    } cases[] = {
        {"ReadBlock",
         [](rySockClnt& s, int32_t ms) {
             ryString out;
             return s.ReadBlock(out, "\f", ms);
         }},
        {"ReadMessage",
         [](rySockClnt& s, int32_t ms) {
             ryMessage message;
             return s.ReadMessage(message, "\f", ms);
         }},
        {"ReadExactEx",
         [&frame](rySockClnt& s, int32_t ms) {
             std::string out(frame.size(), 0);
             return s.ReadExactEx(&out[0], int32_t(out.size()), ms);
         }},
    };
    for (const Case& k : cases) {
        Connection c;
        std::thread trickle([&] {
            for (char byte : frame) {
                c.client.Write(&byte, 1);
                usleep(gapMs * 1000);
            }
        });
        // Runs while the trickle is still sending.
        EXPECT_FALSE(k.read(c.peer, timeout)) << k.name;
        EXPECT_TRUE(c.peer.IsOpen()) << k.name;
        int32_t kept = c.peer.GetReceiveBuffer().GetLength();
        EXPECT_GT(kept, 0) << k.name;
        // Some bytes, but not all, arrived within 150 ms, and they stay in the buffer.
        EXPECT_LT(kept, int32_t(frame.size())) << k.name;
        trickle.join();
        // With the trickle finished, the kept bytes plus the rest make up the whole frame.
        EXPECT_TRUE(k.read(c.peer, kPatience)) << k.name;
    }
}

// Capacity that one large frame needed goes back once the frame has been handed out (or
// refused), so a connection does not hold its peak memory.
TEST(rySockClntFrames, BufferGivesBackWhatALargeFrameTook) {
    const std::string big(2 * 1024 * 1024, 'b');
    struct Case {
        const char* name;
        std::string sent;
        int32_t limit;    // 0: the default
        const char* rest; // null: the frame is refused
    } cases[] = {
        {"large frame", big + "\f", 0, ""},
        {"large frame and the start of the next", big + "\fnext", 0, "next"},
        {"frame over the limit", big, 1024 * 1024, nullptr},
    };
    for (const Case& k : cases) {
        Connection c;
        c.peer.SetMaxFrameLength(k.limit);
        std::thread writer([&] {
            try {
                c.client.Write(k.sent.data(), int32_t(k.sent.size()));
            } catch (ryException&) {
                // The refusing side closed the connection before all was sent.
            }
        });
        ryString frame;
        if (k.rest) {
            ASSERT_TRUE(c.peer.ReadBlock(frame, "\f", kPatience)) << k.name;
            EXPECT_EQ(int32_t(big.size()), frame.GetLength()) << k.name;
            writer.join();
            // Whatever of the rest has not been read yet comes now.
            EXPECT_FALSE(c.peer.ReadBlock(frame, "\f", 100)) << k.name;
            EXPECT_STREQ(k.rest, c.peer.GetReceiveBuffer().GetText()) << k.name;
        } else {
            ryException e = Raised([&] {
                // Reads until the limit closes the connection; Raised stops at the first
                // exception.
                while (c.peer.IsOpen())
                    c.peer.ReadBlock(frame, "\f", kPatience);
            });
            writer.join();
            EXPECT_STREQ("Frame longer than 1048576 bytes", e.GetErrorText().GetText());
            EXPECT_FALSE(c.peer.IsOpen());
        }
        // Checked in all three cases: after a frame was handed out, with a partial frame left
        // over, and after a refusal.
        EXPECT_LE(c.peer.GetReceiveBuffer().GetCapacity(), ryFrameSplitter::kRetainedCapacity)
            << k.name;
    }
}

TEST(rySockClntFrames, NulByteEndsTheFrameText) {
    Connection c;
    // The length of 11 makes the embedded NUL part of the write.
    c.client.Write("ab\0cd\fnext\f", 11);
    ryString frame;
    ASSERT_TRUE(c.peer.ReadBlock(frame, "\f", kPatience));
    // The text ends at the NUL, so "cd" is not part of the frame text, yet the next frame still
    // starts after the delimiter.
    EXPECT_EQ(2, frame.GetLength());
    EXPECT_STREQ("ab", frame.GetText());
    ASSERT_TRUE(c.peer.ReadBlock(frame, "\f", kPatience));
    EXPECT_STREQ("next", frame.GetText());
}

// A receiver that refuses such frames gets their bytes as they came.
TEST(rySockClntFrames, ReadFrameKeepsTheBytesAfterANul) {
    Connection c;
    c.client.Write("ab\0cd\fnext\f", 11);
    ryString frame;
    ASSERT_TRUE(c.peer.ReadFrame(frame, "\f", kPatience));
    // The length comes from GetLength, since the text itself stops at the NUL.
    EXPECT_EQ(std::string("ab\0cd", 5), std::string(frame.GetText(), size_t(frame.GetLength())));
    ASSERT_TRUE(c.peer.ReadFrame(frame, "\f", kPatience));
    EXPECT_STREQ("next", frame.GetText());
}

TEST(rySockClntExact, ReadExactExWaitsForTheWholeBlock) {
    Connection c;
    const char block[] = {0, 1, 2, 0, 'x', '\f', 6, 7};
    // Six of the eight bytes; to ReadExactEx, NUL bytes and the delimiter byte are plain data.
    c.client.Write(block, 6);
    char out[8] = {};
    ASSERT_TRUE(c.peer.ReadExactEx(out, 4, kPatience));
    EXPECT_EQ(0, memcmp(block, out, 4));
    // Only two bytes are left, so the call fails after 100 ms and keeps them.
    EXPECT_FALSE(c.peer.ReadExactEx(out, 4, 100));
    EXPECT_EQ(2, c.peer.GetReceiveBuffer().GetLength());
    c.client.Write(block + 6, 2);
    ASSERT_TRUE(c.peer.ReadExactEx(out, 4, kPatience));
    EXPECT_EQ(0, memcmp(block + 4, out, 4));
}

TEST(rySockClntOpen, FailuresNameTheCallAndTheAddress) {
    ClosedPort nobody;
    struct Case {
        const char* host;
        int32_t timeout;
        int32_t code;
        const char* errorText; // null: the system's text
        std::string where;
    } cases[] = {
        {"127.0.0.1", 0, ECONNREFUSED, nullptr,
         Where("rySockClnt::Open() connect(127.0.0.1:%d)", nobody.port)},
        {"127.0.0.1", kPatience, ECONNREFUSED, nullptr, "rySockClnt::Open poll()"},
        {"255.255.255.255", 0, -1, "Invalid IP-Address 255.255.255.255",
         "rySockClnt::Open() inet_addr()"},
        {"127.0.0.300", kPatience, -1, "Invalid IP-Address 127.0.0.300",
         "rySockClnt::Open() inet_addr()"},
    };
    for (const Case& k : cases) {
        rySockClnt client(k.host, nobody.port);
        ryException e = Raised([&] { client.Open(k.timeout); });
        EXPECT_EQ(k.code, e.GetCode()) << k.host << " " << k.timeout;
        if (k.errorText) {
            EXPECT_STREQ(k.errorText, e.GetErrorText().GetText());
        }
        EXPECT_EQ(k.where, e.GetWhere().GetText());
        EXPECT_FALSE(client.IsOpen());
    }
}

// A listener whose accept queue is full drops further connection requests, so a connect to
// it stays pending until its timeout.
TEST(rySockClntOpen, TimeoutAgainstAFullAcceptQueue) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    ASSERT_EQ(0, listen(listener, 0));
    int port = ntohs(address.sin_port);
    rySockClnt filler("127.0.0.1", port);
    // The filler's connection completes and occupies the queue, so the next attempt gets no
    // answer.
    filler.Open(0);

    rySockClnt client("127.0.0.1", port);
    // A short timeout of 300 ms; the where text names the timeout rather than poll().
    ryException e = Raised([&] { client.Open(300); });
    EXPECT_EQ(-1, e.GetCode());
    EXPECT_STREQ("rySockClnt::Open() Timeout", e.GetWhere().GetText());
    EXPECT_FALSE(client.IsOpen());
    close(listener);
}

TEST(rySockClntOpen, HostNameIsResolvedAndMessagesGoBothWays) {
    // Both the direct connect (0) and the timed path must resolve the name.
    for (int32_t timeout : {0, kPatience}) {
        rySockSrv server(0);
        server.Listen();
        rySockClnt client("localhost", server.GetPort());
        client.Open(timeout);
        EXPECT_STREQ("127.0.0.1", client.GetAddress().GetText());
        rySockClnt peer;
        ASSERT_TRUE(server.Accept(peer, ""));

        ryMessage request("login");
        request.SetField("user", "anna");
        client.WriteMessage(request, "\f");
        ryMessage got;
        ASSERT_TRUE(peer.ReadMessage(got, "\f", kPatience));
        EXPECT_STREQ("anna", got.GetField("user").GetText());
        // Raw text: the first tab-separated field is the name, and the rest come in name, value
        // pairs.
        peer.WriteText("granted\taccess\tJ", "\f");
        ASSERT_TRUE(client.ReadMessage(got, "\f", kPatience));
        EXPECT_STREQ("granted", got.GetName().GetText());
        EXPECT_STREQ("J", got.GetField("access").GetText());
    }
}

} // namespace
