#include "MainRegisterFixture.h"
#include "ryMessage.h"
#include "rySockUDP.h"

#include <string>

namespace {

const int32_t kPatienceMs = 15000; // for a datagram that is on its way

using MainRegisterDiscovery = MainRegisterFixture;

ryMessage DiscoverRequest(int replyPort) {
    ryMessage request(ryString("discover"));
    request.SetField("id", "client-1");
    request.SetLongField("discover_port", replyPort);
    return request;
}

TEST_F(MainRegisterDiscovery, AnswersBroadcastAndUnicastAtTheRequestedPort) {
    rySockUDP client(0), answers(0);
    client.Open();
    client.SetBroadcast(true);
    answers.Open();
    for (const char* destination : {"127.255.255.255", "127.0.0.1"}) {
        client.WriteMessageTo(destination, mServer.UdpPort(), DiscoverRequest(answers.GetPort()),
                              "\f");
        ryMessage answer;
        ASSERT_TRUE(answers.ReadMessage(answer, "\f", kPatienceMs)) << destination;
        EXPECT_STREQ("discover", answer.GetName().GetText());
        EXPECT_EQ(mServer.TcpPort(), answer.GetField("masterport").ToInt());
        EXPECT_STREQ("127.0.0.1", answer.GetField("ipaddr").GetText());
        EXPECT_STREQ("255.0.0.0", answer.GetField("mask").GetText());
        EXPECT_STREQ("inst-test", answer.GetField("instid").GetText());
        EXPECT_STREQ("lo", answer.GetField("ipadapter").GetText());
        EXPECT_STREQ("3", answer.GetField("kasse").GetText());
        EXPECT_STREQ("127.0.0.1", answers.GetPeerAddress().GetText());
        EXPECT_EQ(mServer.UdpPort(), answers.GetPeerPort());
    }
}

TEST_F(MainRegisterDiscovery, IgnoresEverythingButAWellFormedRequest) {
    rySockUDP client(0), wrongAnswers(0), answers(0);
    client.Open();
    wrongAnswers.Open();
    answers.Open();
    std::string port = std::to_string(wrongAnswers.GetPort());
    const std::string garbage[] = {
        "",
        "\f",
        std::string("\0\0\0", 3),
        "garbage without terminator",
        "Discover\tdiscover_port\t" + port + "\f",
        "discover2\tdiscover_port\t" + port + "\f",
        "discover\f",
        "discover\tdiscover_port\t0\f",
        "discover\tdiscover_port\t65536\f",
        "discover\tdiscover_port\t-1\f",
        "discover\tdiscover_port\tabc\f",
        "discover\tdiscover_port\t" + port + "x\f",
        std::string("\0discover\tdiscover_port\t", 24) + port + "\f",
        // Two halves of a request in two datagrams are two broken datagrams.
        "disc",
        "over\tdiscover_port\t" + port + "\f",
        "discover\tdiscover_port\t" + port + "\t" + std::string(4000, 'x') + "\f",
    };
    for (const std::string& datagram : garbage)
        client.WriteTo("127.0.0.1", mServer.UdpPort(), datagram.data(), int32_t(datagram.size()));
    client.WriteMessageTo("127.0.0.1", mServer.UdpPort(), DiscoverRequest(answers.GetPort()), "\f");

    // Datagrams are answered in order, so an answer to any of the garbage would be here first.
    ryMessage answer;
    ASSERT_TRUE(answers.ReadMessage(answer, "\f", kPatienceMs));
    EXPECT_STREQ("inst-test", answer.GetField("instid").GetText());
    EXPECT_FALSE(wrongAnswers.ReadMessage(answer, "\f", 0))
        << "answered: " << answer.ToText().GetText();
    std::string log = mServer.Log();
    EXPECT_NE(std::string::npos, log.find("is not a port")) << log;
    EXPECT_NE(std::string::npos, log.find("not a discovery request")) << log;
}

size_t CountLines(const std::string& log, const char* part) {
    size_t count = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(MainRegisterDiscovery, FloodsGetFewAnswersAndFewLogLines) {
    rySockUDP client(0), answers(0);
    client.Open();
    answers.Open();
    const int kDatagrams = 30;
    for (int i = 0; i < kDatagrams; ++i)
        client.WriteTo("127.0.0.1", mServer.UdpPort(), "junk\f", 5);
    // Answered after the junk, in order: the junk has been judged when the answer is here.
    client.WriteMessageTo("127.0.0.1", mServer.UdpPort(), DiscoverRequest(answers.GetPort()), "\f");
    ryMessage answer;
    ASSERT_TRUE(answers.ReadMessage(answer, "\f", kPatienceMs));
    // Each kind of drop is logged with its count at most every few seconds; a very slow
    // machine may take that long for the junk.
    std::string log = mServer.Log();
    EXPECT_LE(CountLines(log, "ignored: not a discovery request"), 3u) << log;

    for (int i = 0; i < kDatagrams; ++i)
        client.WriteMessageTo("127.0.0.1", mServer.UdpPort(), DiscoverRequest(answers.GetPort()),
                              "\f");
    int answered = 0;
    while (answers.ReadMessage(answer, "\f", 2000))
        ++answered;
    // A few a second for this sender: the burst gets a handful, even spread over seconds.
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 10);
    EXPECT_NE(std::string::npos, mServer.Log().find("more than")) << mServer.Log();
}

} // namespace
