/*
 * Checks ryFrameSplitter. Bytes go into its buffer through Append or PrepareAppend and
 * CommitAppend. Split cuts complete frames at a terminator and queues them for TakeFrame in order.
 * GetBuffer keeps the unterminated rest. The cases cover independence from read boundaries, the
 * maximum frame length, raw byte removal with TakeBytes, release of a large frame's buffer
 * capacity, and ParseMessage's stripping of terminator characters.
 */
#include "ryFrameSplitter.h"

#include "ryMessage.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct SplitResult {
    std::vector<std::string> frames;
    std::string rest;
    // Stays true only if every Split in a feed reported no frame over the limit.
    bool withinLimit = true;
};

// Splits after every chunk, as after each socket read; frames are taken only at the end, so they
// must queue across several Splits.
SplitResult Feed(ryFrameSplitter& splitter, const std::vector<std::string>& chunks,
                 const char* terminator) {
    SplitResult result;
    for (const std::string& chunk : chunks) {
        splitter.Append(chunk.data(), int32_t(chunk.size()));
        // Split comes first in the &&, so it runs even after an earlier chunk already failed.
        result.withinLimit = splitter.Split(terminator) && result.withinLimit;
    }
    ryString frame;
    while (splitter.TakeFrame(frame))
        result.frames.emplace_back(frame.GetText(), size_t(frame.GetLength()));
    const ryString& rest = splitter.GetBuffer();
    result.rest.assign(rest.GetText(), size_t(rest.GetLength()));
    return result;
}

// One chunk per character, so every possible read boundary is tried.
std::vector<std::string> Bytes(const std::string& text) {
    std::vector<std::string> chunks;
    for (char c : text)
        chunks.emplace_back(1, c);
    return chunks;
}

TEST(ryFrameSplitter, FramesDoNotDependOnHowTheBytesArrive) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        const char* terminator;
        std::vector<std::string> frames;
        std::string rest;
    } cases[] = {
        {"two frames in one read", {"A\fB\f"}, "\f", {"A", "B"}, ""},
        {"frame and the start of the next", {"A\fB"}, "\f", {"A"}, "B"},
        {"start completed by the next read", {"A\fB", "C\f"}, "\f", {"A", "BC"}, ""},
        {"adjacent terminators", {"A\f\fB\f"}, "\f", {"A", "", "B"}, ""},
        {"lone terminator", {"\f"}, "\f", {""}, ""},
        {"byte by byte", Bytes("login\tuser\tanna\fx"), "\f", {"login\tuser\tanna"}, "x"},
        {"two-byte terminator cut by a read", {"ab\r", "\ncd\r\n"}, "\r\n", {"ab", "cd"}, ""},
        {"two-byte terminator byte by byte", Bytes("ab\r\r\ncd\r"), "\r\n", {"ab\r"}, "cd\r"},
        {"binary bytes pass", {std::string("a\0b\f", 4)}, "\f", {std::string("a\0b", 3)}, ""},
        {"empty terminator ends nothing", {"A\fB"}, "", {}, "A\fB"},
    };
    // For "ab\r\r\ncd\r" with "\r\n", the lone first \r stays in the frame "ab\r", and the
    // trailing \r stays in the rest as a possible start of a terminator. An empty terminator cuts
    // nothing, so everything stays buffered.
    for (const Case& c : cases) {
        ryFrameSplitter splitter;
        SplitResult result = Feed(splitter, c.chunks, c.terminator);
        EXPECT_EQ(c.frames, result.frames) << c.name;
        EXPECT_EQ(c.rest, result.rest) << c.name;
        EXPECT_TRUE(result.withinLimit) << c.name;
    }
}

TEST(ryFrameSplitter, FramesLongerThanTheLimitAreDropped) {
    const std::string ten(10, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> frames;
        std::string rest;
        bool withinLimit;
    } cases[] = {
        {"frame at the limit", {ten + "\f"}, {ten}, "", true},
        {"rest at the limit", {ten}, {}, ten, true},
        {"rest at the limit completed", {ten, "\f"}, {ten}, "", true},
        {"rest over the limit", {ten + "y"}, {}, "", false},
        {"rest over the limit across reads", {"xxxxxx", "xxxxxx"}, {}, "", false},
        {"complete frame over the limit, neighbours kept",
         {"a\f" + ten + "y\fb\f"},
         {"a", "b"},
         "",
         false},
    };
    // With a limit of 10, a frame of exactly 10 bytes passes. An unterminated rest of 11 bytes, or
    // 6 + 6 across two reads, is discarded with Split false. A complete 11-byte frame is dropped
    // while the frames beside it are kept.
    for (const Case& c : cases) {
        ryFrameSplitter splitter;
        splitter.SetMaxFrameLength(10);
        SplitResult result = Feed(splitter, c.chunks, "\f");
        EXPECT_EQ(c.frames, result.frames) << c.name;
        EXPECT_EQ(c.rest, result.rest) << c.name;
        EXPECT_EQ(c.withinLimit, result.withinLimit) << c.name;
    }
}

TEST(ryFrameSplitter, ExactBytesComeOutOfTheBufferAndFramingGoesOn) {
    ryFrameSplitter splitter;
    splitter.Append("\x01\x02\x00\x03"
                    "ab\fc",
                    8);
    char block[4] = {};
    // Asking for 9 bytes with 8 buffered fails, and the 4 bytes are still there for the next call,
    // so a failed take removes nothing.
    ASSERT_FALSE(splitter.TakeBytes(block, 9));
    ASSERT_TRUE(splitter.TakeBytes(block, 4));
    EXPECT_EQ(0, memcmp(block, "\x01\x02\x00\x03", 4));
    // After the 4 binary bytes, including a zero, have left, "c" left in the buffer joins "d\f"
    // into the frame "cd".
    SplitResult result = Feed(splitter, {"d\f"}, "\f");
    EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), result.frames);
}

// However a large frame leaves the buffer, the capacity it needed goes with it, and what
// follows it stays.
TEST(ryFrameSplitter, CapacityOfALargeFrameIsGivenBack) {
    // Four times the retained capacity, so the buffer must grow well past what it is allowed to
    // keep.
    const int32_t large = 4 * ryFrameSplitter::kRetainedCapacity;
    struct Case {
        const char* name;
        void (*leave)(ryFrameSplitter&, int32_t large);
        const char* rest;
    } cases[] = {
        {"taken as a frame",
         [](ryFrameSplitter& s, int32_t) {
             ASSERT_TRUE(s.Split("\f"));
             ryString frame;
             ASSERT_TRUE(s.TakeFrame(frame));
         },
         "next"},
        {"taken as bytes",
         [](ryFrameSplitter& s, int32_t n) {
             std::vector<char> block(size_t(n) + 1);
             // n + 1 takes the x's and the \f, leaving "next".
             ASSERT_TRUE(s.TakeBytes(block.data(), n + 1));
         },
         "next"},
        {"refused as too long",
         [](ryFrameSplitter& s, int32_t n) {
             // A limit of half the frame makes it too long, so Split drops it, returns false and
             // leaves "next".
             s.SetMaxFrameLength(n / 2);
             ASSERT_FALSE(s.Split("\f"));
         },
         "next"},
        {"cleared", [](ryFrameSplitter& s, int32_t) { s.Clear(); }, ""},
    };
    for (const Case& c : cases) {
        ryFrameSplitter splitter;
        // Read straight into the buffer, as the sockets do, in pieces.
        for (int32_t filled = 0; filled < large;) {
            // Pieces of at most 16 KiB are written into the space PrepareAppend returns, then
            // counted in by CommitAppend.
            int32_t piece = std::min(16 * 1024, large - filled);
            memset(splitter.PrepareAppend(piece), 'x', size_t(piece));
            splitter.CommitAppend(piece);
            filled += piece;
        }
        splitter.Append("\fnext", 5);
        ASSERT_GT(splitter.GetBuffer().GetCapacity(), large) << c.name;
        c.leave(splitter, large);
        EXPECT_LE(splitter.GetBuffer().GetCapacity(), ryFrameSplitter::kRetainedCapacity) << c.name;
        EXPECT_STREQ(c.rest, splitter.GetBuffer().GetText()) << c.name;
    }
}

TEST(ryFrameSplitter, ParseMessageStripsTerminatorCharacters) {
    struct Case {
        const char* frame;
        const char* terminator;
        const char* name;
        const char* field;
        const char* value;
    } cases[] = {
        {"login\tuser\tanna", "\f", "login", "user", "anna"},
        {"login\tuser\tanna\r\n\r", "\r\n", "login", "user", "anna"},
        {"ping\tn\t1\f\f", "\f", "ping", "n", "1"},
        {"", "\f", "", "n", ""},
    };
    // Name, field and value are tab-separated. Any trailing run of the terminator's characters is
    // stripped, not just one copy of it: "\r\n\r" goes with "\r\n", and "\f\f" goes with "\f". An
    // empty frame gives an empty name, and a missing field reads as empty text.
    for (const Case& c : cases) {
        ryString frame(c.frame);
        ryMessage message;
        ryFrameSplitter::ParseMessage(frame, c.terminator, message);
        EXPECT_STREQ(c.name, message.GetName().GetText()) << c.frame;
        EXPECT_STREQ(c.value, message.GetField(c.field).GetText()) << c.frame;
    }
}

} // namespace
