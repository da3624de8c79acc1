/*
 * Runs rySockClnt sockets inside an ryEventLoop over loopback and checks what the loop hands out
 * and when. FrameLoop accepts one peer and takes a single frame per read callback, so one arriving
 * read that holds several frames has to lead to more callbacks. DrainLoop reads everything that
 * arrives and records write steps and errors. Backlog builds a connection whose writer has output
 * queued beyond what the socket took; the tests then drain it through the loop or break it by
 * closing the reader. Each loop arms a timer that stops it.
 */
#include "ryEventLoop.h"
#include "ryException.h"
#include "rySockClnt.h"
#include "rySockSrv.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Ends a loop that a broken socket left waiting, so the test fails instead of hanging.
const int32_t kSafetyStopMs = 10000;
const int32_t kPatience = 5000; // ms a test waits for bytes that are on their way

class FrameLoop : public ryEventLoop {
public:
    rySockClnt peer{this};
    std::vector<std::string> frames;
    std::vector<int> kinds; // the handle each callback was woken through
    size_t expected = 0;

    void OnAcceptSocket(rySockSrv& server) override { server.Accept(peer, ""); }
    void OnReadSocket(rySockClnt& socket) override {
        kinds.push_back(socket.GetEventHandle().GetKind());
        ryString frame;
        // Takes one frame per callback even when more are buffered; the loop has to call back
        // again for the rest.
        if (socket.ReadBlock(frame, "\f", -1))
            frames.emplace_back(frame.GetText());
        if (frames.size() == expected)
            StopLoop();
    }
    void OnTimer() override { StopLoop(); }
};

TEST(rySockClntLoop, FramesOfOneReadAreHandedOutOnePerCallback) {
    FrameLoop loop;
    loop.expected = 4;
    loop.SetTimer(kSafetyStopMs);
    rySockSrv server(&loop, 0);
    server.Listen();
    rySockClnt client("127.0.0.1", server.GetPort());
    client.Open(0);
    client.Write("A\fB\f\fC\fD");
    loop.Run();

    // The empty frame between two delimiters counts. D has no delimiter yet, so it stays in the
    // buffer.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "", "C"}), loop.frames);
    const int socket = ryEventHandle::kTcpClient, semaphore = ryEventHandle::kSemaphore;
    // Only the first callback comes from the socket itself; frames already buffered are signalled
    // through a semaphore handle. Afterwards the peer's handle must point at its socket again.
    EXPECT_EQ((std::vector<int>{socket, semaphore, semaphore, semaphore}), loop.kinds);
    EXPECT_EQ(loop.peer.GetDescriptor(), loop.peer.GetEventHandle().GetDescriptor());
    EXPECT_EQ(socket, loop.peer.GetEventHandle().GetKind());
    EXPECT_STREQ("D", loop.peer.GetReceiveBuffer().GetText());
}

class DrainLoop : public ryEventLoop {
public:
    std::string received;
    size_t total = 0;
    int writeSteps = 0;
    std::vector<ryException> errors;

    void OnReadSocket(rySockClnt& socket) override {
        char area[65536];
        int32_t got;
        while ((got = socket.Read(area, sizeof area, false)) > 0)
            received.append(area, size_t(got));
        if (received.size() >= total)
            StopLoop();
    }
    void OnWriteSocket(rySockClnt&) override { ++writeSteps; }
    void OnSocketError(rySockClnt&, ryException& e) override {
        errors.push_back(e);
        StopLoop();
    }
    void OnTimer() override { StopLoop(); }
};

// A connection whose writer belongs to loop and has more queued than the peer has read.
struct Backlog {
    static constexpr size_t kChunk = 64 * 1024;
    rySockSrv server{0};
    rySockClnt writer;
    rySockClnt reader;
    std::string sent;
    int chunks = 0;

    Backlog(ryEventLoop& loop, ryEventLoop* readerLoop) : writer(&loop), reader(readerLoop) {
        server.Listen();
        writer.SetHost("127.0.0.1", server.GetPort());
        writer.Open(0);
        EXPECT_TRUE(server.Accept(reader, ""));
        // Writes until the writer reports queued output; the cap of 2000 chunks of 64 KiB bounds
        // the loop if that never happens.
        while (!writer.WantsWritable() && chunks < 2000)
            WriteChunk();
    }

    void WriteChunk() {
        std::string chunk;
        while (chunk.size() < kChunk) {
            char piece[16];
            // Each entry is a six-digit chunk number and a comma, so lost or reordered bytes
            // change the text.
            snprintf(piece, sizeof piece, "%06d,", chunks);
            chunk += piece;
        }
        // The 7-byte entries overshoot 65536, so the chunk is cut back to exactly kChunk.
        chunk.resize(kChunk);
        writer.WriteNonBlocking(chunk.data(), int32_t(chunk.size()));
        sent += chunk;
        ++chunks;
    }
};

TEST(rySockClntLoop, QueuedOutputDrainsInOrderOnceThePeerReads) {
    DrainLoop loop;
    loop.SetTimer(kSafetyStopMs);
    Backlog backlog(loop, &loop);
    ASSERT_TRUE(backlog.writer.WantsWritable());
    // The peer reads until the socket takes data again: new data must still queue behind the
    // buffered bytes.
    char area[65536];
    // Reads directly, outside the loop, until the socket would take data again.
    while (!backlog.writer.WaitForSend(0)) {
        ASSERT_TRUE(backlog.reader.WaitForData(kPatience, false));
        int32_t got = backlog.reader.Read(area, sizeof area, false);
        ASSERT_GE(got, 0);
        loop.received.append(area, size_t(got));
    }
    for (int more = 0; more < 3; ++more) {
        int32_t before = backlog.writer.GetWriteBufferLength();
        backlog.WriteChunk();
        // The new chunk must join the queue rather than go out at once; otherwise it would
        // overtake the bytes still buffered.
        EXPECT_EQ(before + int32_t(Backlog::kChunk), backlog.writer.GetWriteBufferLength());
    }
    loop.total = backlog.sent.size();
    loop.Run();

    EXPECT_TRUE(loop.errors.empty());
    EXPECT_GT(loop.writeSteps, 0);
    EXPECT_FALSE(backlog.writer.WantsWritable());
    ASSERT_EQ(backlog.sent.size(), loop.received.size());
    EXPECT_TRUE(backlog.sent == loop.received);
}

TEST(rySockClntLoop, FailedWriteStepClosesAndReportsTheSocket) {
    DrainLoop loop;
    loop.SetTimer(kSafetyStopMs);
    // With nullptr the reader is not in the loop, so only the writer's write steps run.
    Backlog backlog(loop, nullptr);
    ASSERT_TRUE(backlog.writer.WantsWritable());
    // Closing with unread data resets the connection.
    backlog.reader.Close();
    loop.Run();

    ASSERT_EQ(1u, loop.errors.size());
    const ryException& e = loop.errors[0];
    EXPECT_TRUE(e.GetCode() == EPIPE || e.GetCode() == ECONNRESET) << e.GetText().GetText();
    EXPECT_STREQ("rySockClnt::Write() send()", e.GetWhere().GetText());
    EXPECT_FALSE(backlog.writer.IsOpen());
    // The failed write also removes the writer from the loop's clients.
    EXPECT_FALSE(loop.HasClient(&backlog.writer));
}

} // namespace
