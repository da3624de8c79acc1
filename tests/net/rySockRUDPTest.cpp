// Reliable-UDP sockets on loopback: real datagrams, the socket's own task and the real clock.

#include "rySockRUDP.h"

#include "RudpLink.h"
#include "SharedLog.h"
#include "ryException.h"
#include "ryMessage.h"
#include "ryRijndael.h"
#include "rySockRUDPFactory.h"
#include "rySockRUDPSession.h"
#include "rySockUDP.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using namespace rudptest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RUDP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RUDP_TEST_SANITIZED 1
#endif
#endif

namespace {

constexpr char kKey[] = "0123456789abcdef";
constexpr int64_t kSecond = 1000000;
// How long any wait for a real event may take on a loaded machine before the test calls it lost.
constexpr int32_t kPatienceMs = 30000;

#ifdef RUDP_TEST_SANITIZED
constexpr uint64_t kBulkBytes = 8ull * 1024 * 1024;
constexpr uint64_t kSessionBytes = 64 * 1024;
#else
constexpr uint64_t kBulkBytes = 50ull * 1024 * 1024;
constexpr uint64_t kSessionBytes = 256 * 1024;
#endif

using Clock = std::chrono::steady_clock;

int32_t MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int32_t(std::max<int64_t>(0, left.count()));
}

std::unique_ptr<rySockRUDP> StartSocket(ryLog* log = nullptr, bool kernelSegmentation = true) {
    auto socket = std::make_unique<rySockRUDP>();
    socket->SetKey(kKey, 16);
    socket->SetAccepting(true);
    socket->UseKernelSegmentation(kernelSegmentation);
    if (log) {
        socket->SetLog(log);
        socket->GetCore().SetLog(log);
    }
    socket->Start();
    EXPECT_TRUE(socket->WaitUntilOpen(kPatienceMs));
    return socket;
}

// The next session a peer opened on server, waiting on the accept descriptor; null on time-out.
rySockRUDPSession* Accept(rySockRUDP& server) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (;;) {
        if (rySockRUDPSession* session = server.AcceptSession())
            return session;
        int32_t left = MsLeft(deadline);
        if (left == 0)
            return nullptr;
        pollfd readable{server.GetAcceptDescriptor(), POLLIN, 0};
        poll(&readable, 1, left);
    }
}

// Fills buffer with the seed's stream from position at on.
void FillStream(std::vector<uint8_t>& buffer, size_t length, uint32_t seed, uint64_t at) {
    for (size_t i = 0; i < length; ++i)
        buffer[i] = StreamByte(seed, at + i);
}

// Index of the first byte of data that is not the seed's stream from position at on, or -1.
int64_t FirstWrongByte(const uint8_t* data, int32_t length, uint32_t seed, uint64_t at) {
    for (int32_t i = 0; i < length; ++i)
        if (data[i] != StreamByte(seed, at + uint64_t(i)))
            return i;
    return -1;
}

// Reads what is there into text until it holds length bytes or the session ends.
std::string ReadText(rySockRUDPSession* session, size_t length) {
    std::string text;
    char buffer[4096];
    while (text.size() < length) {
        int32_t got = session->Read(buffer, sizeof buffer);
        if (got < 0)
            break;
        if (got > 0)
            text.append(buffer, size_t(got));
        else if (!session->WaitEvent(kPatienceMs))
            break;
    }
    return text;
}

} // namespace

// Both ways of sending: runs of datagrams cut by the kernel, and one datagram at a time.
class rySockRUDPBulk : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(KernelSegmentation, rySockRUDPBulk, ::testing::Bool());

TEST_P(rySockRUDPBulk, StreamArrivesByteExactAndTheShutdownEndsBothSessions) {
    auto server = StartSocket(nullptr, GetParam());
    auto client = StartSocket(nullptr, GetParam());
    rySockRUDPSession* writer = client->OpenSession("127.0.0.1", server->GetPort());
    rySockRUDPSession* reader = Accept(*server);
    ASSERT_NE(reader, nullptr);
    constexpr uint32_t kSeed = 7;

    std::atomic<bool> writeFailed{false};
    std::thread writing([&] {
        std::vector<uint8_t> buffer(64 * 1024);
        uint64_t written = 0;
        while (written < kBulkBytes) {
            size_t piece = size_t(std::min<uint64_t>(buffer.size(), kBulkBytes - written));
            FillStream(buffer, piece, kSeed, written);
            int32_t taken = writer->Write(buffer.data(), int32_t(piece));
            if (taken < 0) {
                writeFailed = true;
                return;
            }
            written += uint64_t(taken);
            // A full send buffer: wait until the socket reports room.
            if (size_t(taken) < piece && !writer->WaitEvent(kPatienceMs)) {
                writeFailed = true;
                return;
            }
        }
        writer->ShutdownWrite();
        // The answer to the FIN closes the writing side.
        while (!writer->IsClosed())
            if (!writer->WaitEvent(kPatienceMs))
                return;
    });

    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t received = 0;
    int32_t got = 0;
    for (;;) {
        got = reader->Read(buffer.data(), int32_t(buffer.size()));
        if (got < 0)
            break;
        if (got == 0) {
            if (!reader->WaitEvent(kPatienceMs))
                break;
            continue;
        }
        int64_t wrong = FirstWrongByte(buffer.data(), got, kSeed, received);
        if (wrong >= 0) {
            ADD_FAILURE() << "wrong byte at stream position " << received + uint64_t(wrong);
            break;
        }
        received += uint64_t(got);
    }
    writing.join();
    EXPECT_FALSE(writeFailed);
    EXPECT_EQ(received, kBulkBytes);
    EXPECT_EQ(got, -1) << "the end of the stream is reported once everything is read";
    EXPECT_TRUE(reader->IsClosed());
    EXPECT_TRUE(writer->IsClosed());
    EXPECT_EQ(writer->Write("x", 1), -1);

    client->CloseSession(writer);
    server->CloseSession(reader);
    EXPECT_EQ(client->GetCore().GetSessionCount(), 0);
    EXPECT_EQ(server->GetCore().GetSessionCount(), 0);
}

namespace {

// One session's two streams as its owner thread sees them: what it wrote of its own, what it
// read of the peer's.
struct Endpoint {
    rySockRUDPSession* session = nullptr;
    uint32_t writeSeed = 0;
    uint32_t readSeed = 0;
    uint64_t written = 0;
    uint64_t read = 0;
    bool shut = false;
    bool ended = false;
    std::string fault;

    // Writes what fits, reads what is there, and shuts writing once both streams are
    // complete (a FIN ends the session for both directions).
    void Step(std::vector<uint8_t>& buffer) {
        while (written < kSessionBytes) {
            size_t piece = size_t(std::min<uint64_t>(buffer.size(), kSessionBytes - written));
            FillStream(buffer, piece, writeSeed, written);
            int32_t taken = session->Write(buffer.data(), int32_t(piece));
            if (taken < 0) {
                fault = "write refused at " + std::to_string(written);
                ended = true;
                return;
            }
            written += uint64_t(taken);
            if (size_t(taken) < piece)
                break;
        }
        for (;;) {
            int32_t got = session->Read(buffer.data(), int32_t(buffer.size()));
            if (got < 0) {
                ended = true;
                break;
            }
            if (got == 0)
                break;
            int64_t wrong = FirstWrongByte(buffer.data(), got, readSeed, read);
            if (wrong >= 0 || read + uint64_t(got) > kSessionBytes) {
                fault =
                    "wrong byte at " + std::to_string(read + uint64_t(std::max<int64_t>(wrong, 0)));
                ended = true;
                return;
            }
            read += uint64_t(got);
        }
        if (!shut && written == kSessionBytes && read == kSessionBytes) {
            session->ShutdownWrite();
            shut = true;
        }
    }
};

// Serves its endpoints until each has seen its session end, sleeping on their event
// descriptors. False when nothing happened for the whole patience.
bool Serve(std::vector<Endpoint*> endpoints) {
    std::vector<uint8_t> buffer(16 * 1024);
    std::vector<pollfd> events;
    for (;;) {
        bool all = true;
        for (Endpoint* endpoint : endpoints) {
            if (endpoint->ended)
                continue;
            endpoint->session->ClearEvent();
            endpoint->Step(buffer);
            all = all && endpoint->ended;
        }
        if (all)
            return true;
        events.clear();
        for (Endpoint* endpoint : endpoints)
            if (!endpoint->ended)
                events.push_back({endpoint->session->GetEventDescriptor(), POLLIN, 0});
        if (poll(events.data(), events.size(), kPatienceMs) <= 0)
            return false;
    }
}

} // namespace

TEST(rySockRUDP, ManySessionsOnOneSocketCarryTheirOwnStreamsBothWays) {
    constexpr int kSessions = 40;
    constexpr int kThreads = 4;
    auto server = StartSocket();
    auto client = StartSocket();

    std::vector<Endpoint> opened(kSessions);
    for (auto& endpoint : opened) {
        endpoint.session = client->OpenSession("127.0.0.1", server->GetPort());
        ASSERT_TRUE(endpoint.session->IsEstablished());
    }
    // The accepting side knows each session by the id both ends agreed on.
    std::map<uint16_t, rySockRUDPSession*> accepted;
    for (int i = 0; i < kSessions; ++i) {
        rySockRUDPSession* session = Accept(*server);
        ASSERT_NE(session, nullptr) << "accepted " << i;
        accepted[session->GetId()] = session;
    }
    EXPECT_EQ(server->AcceptSession(), nullptr);
    std::vector<Endpoint> answering(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        uint16_t id = opened[size_t(i)].session->GetId();
        ASSERT_EQ(accepted.count(id), 1u) << "no accepted session with id " << id;
        opened[size_t(i)].writeSeed = answering[size_t(i)].readSeed = 1000u + uint32_t(i);
        opened[size_t(i)].readSeed = answering[size_t(i)].writeSeed = 2000u + uint32_t(i);
        answering[size_t(i)].session = accepted[id];
    }

    // Each thread owns some sessions of both sockets, so streams of both directions and of
    // many sessions share the sockets at once.
    std::vector<std::thread> threads;
    std::atomic<int> stalled{0};
    for (int t = 0; t < kThreads; ++t) {
        std::vector<Endpoint*> mine;
        for (int i = t; i < kSessions; i += kThreads) {
            mine.push_back(&opened[size_t(i)]);
            mine.push_back(&answering[size_t(i)]);
        }
        threads.emplace_back([mine, &stalled] {
            if (!Serve(mine))
                ++stalled;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stalled, 0);
    for (int i = 0; i < kSessions; ++i) {
        for (const Endpoint* endpoint : {&opened[size_t(i)], &answering[size_t(i)]}) {
            SCOPED_TRACE("session " + std::to_string(i) +
                         (endpoint == &opened[size_t(i)] ? " opener" : " acceptor"));
            EXPECT_EQ(endpoint->fault, "");
            EXPECT_EQ(endpoint->written, kSessionBytes);
            EXPECT_EQ(endpoint->read, kSessionBytes);
            EXPECT_TRUE(endpoint->ended);
        }
    }
    for (auto& endpoint : opened)
        client->CloseSession(endpoint.session);
    for (auto& endpoint : answering)
        server->CloseSession(endpoint.session);
    EXPECT_EQ(client->GetCore().GetSessionCount(), 0);
    EXPECT_EQ(server->GetCore().GetSessionCount(), 0);
}

TEST(rySockRUDP, OpeningASessionToASilentPortThrows) {
    // A port that takes datagrams and never answers.
    rySockUDP silent(0);
    silent.Open();
    auto client = StartSocket();
    client->GetCore().SetGiveUpAfter(2 * kSecond);
    auto started = Clock::now();
    EXPECT_THROW(client->OpenSession("127.0.0.1", silent.GetPort()), ryException);
    RecordProperty(
        "GiveUpMs",
        int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    EXPECT_EQ(client->GetCore().GetSessionCount(), 0) << "the failed session is not kept";
}

TEST(rySockRUDP, APeerThatDisappearsClosesTheSessionForWriterAndReader) {
    auto server = StartSocket();
    auto client = StartSocket();
    client->GetCore().SetGiveUpAfter(2 * kSecond);
    rySockRUDPSession* session = client->OpenSession("127.0.0.1", server->GetPort());
    ASSERT_NE(Accept(*server), nullptr);
    ASSERT_EQ(session->Write("before", 6), 6);

    // The peer goes away without a word; its sessions go with its socket.
    server->StopLoop();
    server->WaitForEnd(-1);
    server.reset();

    std::vector<uint8_t> buffer(16 * 1024);
    uint64_t written = 0;
    int32_t taken = 0;
    // The writer keeps writing until the session refuses; every wait is for a real event.
    auto deadline = Clock::now() + std::chrono::seconds(150);
    while (Clock::now() < deadline) {
        FillStream(buffer, buffer.size(), 3, written);
        taken = session->Write(buffer.data(), int32_t(buffer.size()));
        if (taken < 0)
            break;
        written += uint64_t(taken);
        if (taken < int32_t(buffer.size()))
            session->WaitEvent(kPatienceMs);
    }
    EXPECT_EQ(taken, -1);
    EXPECT_TRUE(session->IsClosed());
    EXPECT_FALSE(session->IsEstablished());
    EXPECT_EQ(session->Read(buffer.data(), int32_t(buffer.size())), -1);
    client->CloseSession(session);
    EXPECT_EQ(client->GetCore().GetSessionCount(), 0);
}

TEST(rySockRUDP, WrongDatagramsAreDroppedWithALogLineWhileASessionKeepsWorking) {
    SharedLog log;
    auto server = StartSocket(&log);
    auto client = StartSocket();
    rySockRUDPSession* writer = client->OpenSession("127.0.0.1", server->GetPort());
    rySockRUDPSession* reader = Accept(*server);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(writer->Write("first ", 6), 6);
    ASSERT_EQ(ReadText(reader, 6), "first ");

    rySockUDP intruder(0);
    intruder.Open();
    sockaddr_in target = Address(server->GetPort());
    // Not a whole number of cipher blocks.
    std::vector<uint8_t> junk(100, 0x5a);
    ASSERT_TRUE(intruder.SendTo(target, junk.data(), int32_t(junk.size())));
    EXPECT_TRUE(log.WaitFor("rySockRUDP::OnReadUDPSocket() packetsize failure 100", kPatienceMs));

    // A sound datagram for the session's id (numbered as its next data packet would be),
    // encrypted with another key: it decrypts to noise and is dropped.
    std::vector<uint8_t> forged = Datagram(3, 0, writer->GetId(), 0, "forged data here");
    ASSERT_EQ(forged.size(), 32u);
    ryRijndael otherKey;
    otherKey.MakeKey("fedcba9876543210", nullptr, 16, 32);
    otherKey.Encrypt(forged.data(), forged.data(), int32_t(forged.size()), ryRijndael::ECB);
    ASSERT_TRUE(intruder.SendTo(target, forged.data(), int32_t(forged.size())));
    std::string from = std::string("datagram of 32 bytes from ") +
                       rySockUDP::FormatSockAddress(Address(intruder.GetPort())).GetText();
    EXPECT_TRUE(log.WaitFor(from, kPatienceMs));

    ASSERT_EQ(writer->Write("second", 6), 6);
    EXPECT_EQ(ReadText(reader, 6), "second") << "nothing of the forged datagram is handed out";
    EXPECT_TRUE(writer->IsEstablished());
    EXPECT_TRUE(reader->IsEstablished());
    EXPECT_EQ(reader->GetReadable(), 0);
    client->CloseSession(writer);
    server->CloseSession(reader);
}

TEST(rySockRUDP, SendDataMessageSendsOnePlainDatagram) {
    rySockUDP receiver(0);
    receiver.Open();
    auto socket = StartSocket();
    const std::string data("plain \x01\x02 bytes", 14);
    ryMessage message(ryString("senddata"));
    message.SetField("host", "127.0.0.1");
    message.SetField("port", std::to_string(receiver.GetPort()).c_str());
    message.SetField("data", data.data(), int32_t(data.size()));
    socket->PostMessage(message);

    pollfd readable{receiver.GetDescriptor(), POLLIN, 0};
    ASSERT_GT(poll(&readable, 1, kPatienceMs), 0);
    char buffer[256];
    sockaddr_in from{};
    int32_t got = receiver.ReceiveFrom(buffer, sizeof buffer, from);
    EXPECT_EQ(std::string(buffer, size_t(std::max(got, 0))), data);
    EXPECT_EQ(ntohs(from.sin_port), socket->GetPort());
}

TEST(rySockRUDPFactory, OneSocketPerHostPortAndKeyAndNoneForAShortKey) {
    // The factory lives as long as the process: every run of this test asks for new ports.
    static int run = 0;
    const int port = 40101 + 3 * run++;
    rySockRUDPFactory* factory = rySockRUDPFactory::GetInstance();
    int32_t before = factory->GetCount();
    rySockRUDP* first = factory->GetSocket("127.0.0.1", port, kKey, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory->GetSocket("127.0.0.1", port, kKey, 16), first);
    // A tunnel server given a new key: datagrams under the old one would go unread.
    rySockRUDP* rekeyed = factory->GetSocket("127.0.0.1", port, "another key text", 16);
    EXPECT_NE(rekeyed, first);
    EXPECT_TRUE(rekeyed->HasKey("another key text", 16));
    rySockRUDP* other = factory->GetSocket("127.0.0.1", port + 1, kKey, 16);
    EXPECT_NE(other, first);
    EXPECT_EQ(factory->GetCount(), before + 3);
    EXPECT_STREQ(first->GetHost().GetText(), "127.0.0.1");
    EXPECT_EQ(first->GetHostPort(), port);
    EXPECT_TRUE(first->WaitUntilOpen(kPatienceMs)) << "handed out started";

    EXPECT_THROW(factory->GetSocket("127.0.0.1", port + 2, "short key", 9), ryException);
    EXPECT_EQ(factory->GetCount(), before + 3);
}

namespace {

// A peer speaking the protocol by hand through a plain UDP socket, with the sockets' key.
class HandPeer {
public:
    HandPeer() : mSocket(0) {
        mSocket.Open();
        mCipher.MakeKey(kKey, nullptr, 16, 32);
    }
    void Send(int port, const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> bytes(plain);
        mCipher.Encrypt(bytes.data(), bytes.data(), int32_t(bytes.size()), ryRijndael::ECB);
        ASSERT_TRUE(mSocket.SendTo(Address(port), bytes.data(), int32_t(bytes.size())));
    }
    // The next datagram that arrives, decrypted and parsed; false on time-out.
    bool Receive(rySockRUDPPacket& header) {
        pollfd readable{mSocket.GetDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, kPatienceMs) <= 0)
            return false;
        uint8_t bytes[rySockRUDPPacket::kReadSize];
        sockaddr_in from{};
        int32_t got = mSocket.ReceiveFrom(bytes, sizeof bytes, from);
        if (got <= 0 || got % 32 != 0)
            return false;
        mCipher.Decrypt(bytes, bytes, got, ryRijndael::ECB);
        if (header.ParseHeader(bytes, got) != nullptr)
            return false;
        std::memcpy(header.mData, bytes + rySockRUDPPacket::kHeaderSize, header.mLength);
        return true;
    }

private:
    rySockUDP mSocket;
    ryRijndael mCipher;
};

} // namespace

// A copy of a SYN that the network delivers late, after the handshake, opens no second
// session: the opener would never use it.
TEST(rySockRUDP, ASynRepeatedAfterTheHandshakeOpensNoSecondSession) {
    auto server = StartSocket();
    HandPeer peer;
    constexpr uint16_t kId = 5;
    const auto syn = Datagram(1, 0, kId, rySockRUDPPacket::kSyn, "");
    peer.Send(server->GetPort(), syn);
    rySockRUDPSession* session = Accept(*server);
    ASSERT_NE(session, nullptr);
    rySockRUDPPacket answer;
    ASSERT_TRUE(peer.Receive(answer));
    ASSERT_EQ(answer.mFlags, rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck);
    ASSERT_EQ(answer.mSessionId, kId);
    // The session goes on under the id the answer gives.
    ASSERT_EQ(answer.mLength, 4);
    const uint16_t id = uint16_t(answer.mData[2] << 8 | answer.mData[3]);
    EXPECT_EQ(id, session->GetId());
    peer.Send(server->GetPort(), Datagram(0, answer.mNumber, id, rySockRUDPPacket::kAck, ""));

    // The late copy of the SYN, then data that shows the socket has read past it.
    peer.Send(server->GetPort(), syn);
    peer.Send(server->GetPort(), Datagram(2, 0, id, 0, "after"));
    EXPECT_EQ(ReadText(session, 5), "after");
    rySockRUDPSession* second = server->AcceptSession();
    EXPECT_EQ(second, nullptr) << "a second session with id " << second->GetId();
    if (second)
        server->CloseSession(second);
    server->CloseSession(session);
}

// One socket with sessions to two peers: when the second peer names an id that the first
// one gave already, both sessions still hear their own peer.
TEST(rySockRUDP, IdsGivenByTwoPeersNeverCollideOnTheOpener) {
    auto first = StartSocket();
    auto second = StartSocket();
    auto client = StartSocket();
    rySockRUDPSession* toFirst = client->OpenSession("127.0.0.1", first->GetPort());
    rySockRUDPSession* atFirst = Accept(*first);
    ASSERT_NE(atFirst, nullptr);
    // The second peer gives the client's session the very id the first one gave.
    const uint16_t given = atFirst->GetId();
    second->GetCore().SetIdSource([given] { return given; });
    rySockRUDPSession* toSecond = client->OpenSession("127.0.0.1", second->GetPort());
    rySockRUDPSession* atSecond = Accept(*second);
    ASSERT_NE(atSecond, nullptr);
    ASSERT_EQ(toSecond->GetId(), toFirst->GetId());

    ASSERT_EQ(atFirst->Write("one", 3), 3);
    ASSERT_EQ(atSecond->Write("two", 3), 3);
    EXPECT_EQ(ReadText(toSecond, 3), "two");
    EXPECT_EQ(ReadText(toFirst, 3), "one");
    client->CloseSession(toFirst);
    client->CloseSession(toSecond);
    first->CloseSession(atFirst);
    second->CloseSession(atSecond);
}

// A FIN takes its place in the stream: when data before it was lost, the receiver waits for
// the data, and the stream ends whole. Shown on the simulated link.
TEST(rySockRUDP, AStreamClosedWhileDataIsLostIsNotCutShort) {
    Link link;
    auto [a, b] = link.Connect();
    ASSERT_TRUE(a && b);
    // The first data packet is lost, and so is its fast retransmission.
    uint32_t lost = 0;
    int drops = 0;
    link.drop = [&](const Seen& seen) {
        if (seen.from != 0 || seen.header.mFlags != 0 || seen.header.mNumber == 0)
            return false;
        if (lost == 0)
            lost = seen.header.mNumber;
        if (seen.header.mNumber != lost || drops == 2)
            return false;
        ++drops;
        return true;
    };
    std::vector<uint8_t> bytes(3 * rySockRUDPPacket::kMaxData);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = StreamByte(9, i);
    ASSERT_EQ(a->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    ASSERT_TRUE(link.A().StartClose(a));
    link.RunUntil([&] { return b->IsClosed(); }, link.Now() + 30 * kSecond);
    std::vector<uint8_t> got(bytes.size() + 1);
    uint64_t read = 0;
    int32_t n;
    while ((n = b->Read(got.data(), int32_t(got.size()))) > 0) {
        EXPECT_EQ(FirstWrongByte(got.data(), n, 9, read), -1);
        read += uint64_t(n);
    }
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(read, bytes.size()) << "the end was reported after " << read << " bytes";
}
