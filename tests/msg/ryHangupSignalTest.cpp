/*
 * Checks that ryHangupSignal gathers SIGHUPs into one pending request, shown both by a readable
 * descriptor and by Take, and that the SIGHUP handler in place before it is back once it is
 * destroyed.
 */
#include "ryHangupSignal.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>

namespace {

std::atomic<int> sFormerCalls{0};

void FormerHandler(int) {
    ++sFormerCalls;
}

bool Readable(int fd) {
    // A zero timeout makes the poll a check that never blocks.
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// Hangups before a Take are one request; each one after it is a new one; the former handler
// is back afterwards.
TEST(ryHangupSignal, HangupsUntilTakeAreOneRequestAndNoneIsLost) {
    struct sigaction former {
    }, saved{};
    former.sa_handler = &FormerHandler;
    sigemptyset(&former.sa_mask);
    // FormerHandler goes in first, so any call to it shows a SIGHUP that got past the object.
    sigaction(SIGHUP, &former, &saved);
    sFormerCalls = 0;
    {
        ryHangupSignal hangup;
        EXPECT_FALSE(Readable(hangup.GetDescriptor()));
        EXPECT_FALSE(hangup.Take());
        raise(SIGHUP);
        raise(SIGHUP);
        raise(SIGHUP);
        EXPECT_TRUE(Readable(hangup.GetDescriptor()));
        EXPECT_TRUE(hangup.Take());
        EXPECT_FALSE(Readable(hangup.GetDescriptor())) << "the three were one request";
        EXPECT_FALSE(hangup.Take());
        for (int round = 0; round < 3; ++round) {
            raise(SIGHUP);
            EXPECT_TRUE(Readable(hangup.GetDescriptor())) << "round " << round;
            EXPECT_TRUE(hangup.Take()) << "round " << round;
        }
        EXPECT_EQ(0, sFormerCalls.load());
    }
    raise(SIGHUP);
    EXPECT_EQ(1, sFormerCalls.load());
    sigaction(SIGHUP, &saved, nullptr);
}

} // namespace
