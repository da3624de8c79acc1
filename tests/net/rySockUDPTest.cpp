#include "rySockUDP.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const int32_t kPatience = 5000; // ms a test waits for a datagram that is on its way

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

    second.WriteTextTo("localhost", service.GetPort(), "hello\tfrom\tsecond", "\f");
    ASSERT_TRUE(service.ReadMessage(message, "\f", kPatience));
    EXPECT_EQ(second.GetPort(), service.GetPeerPort());

    service.WriteText("answer", "\f");
    ASSERT_TRUE(second.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("answer", message.GetName().GetText());
    EXPECT_EQ(service.GetPort(), second.GetPeerPort());
    EXPECT_FALSE(first.ReadMessage(message, "\f", 0));
}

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
        sender.SetDestination("127.0.0.1", receiver.GetPort());
        for (const std::string& datagram : c.datagrams)
            sender.Write(datagram.data(), int32_t(datagram.size()));
        std::vector<std::string> frames;
        ryString frame;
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
        EXPECT_EQ(EACCES, e.GetCode());
        EXPECT_STREQ("rySockClnt::Write() sendto()", e.GetWhere().GetText());
    }
    EXPECT_FALSE(sender.IsOpen());

    sender.Open();
    sender.SetBroadcast(true);
    sender.WriteTextTo("127.255.255.255", receiver.GetPort(), "discover", "\f");
    ryMessage message;
    ASSERT_TRUE(receiver.ReadMessage(message, "\f", kPatience));
    EXPECT_STREQ("discover", message.GetName().GetText());
}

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
