#include "ryStopSignal.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::atomic<int> sFormerCalls{0};

void FormerHandler(int) {
    ++sFormerCalls;
}

// Installs FormerHandler for the signals the stop signal takes over, and puts back what the
// test process had.
class FormerHandlers {
public:
    FormerHandlers() {
        struct sigaction former {};
        former.sa_handler = &FormerHandler;
        sigemptyset(&former.sa_mask);
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &former, &mSaved[i]);
    }
    ~FormerHandlers() {
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &mSaved[i], nullptr);
    }
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGPIPE};

private:
    struct sigaction mSaved[3]{};
};

// Every stop signal, however many, leaves exactly one byte; SIGPIPE is ignored meanwhile, and
// the former handlers are back afterwards.
TEST(ryStopSignal, OneByteForAnyNumberOfSignalsAndTheFormerHandlersAfterwards) {
    for (int first : {SIGTERM, SIGINT}) {
        FormerHandlers former;
        sFormerCalls = 0;
        {
            ryStopSignal stop;
            EXPECT_FALSE(stop.IsRaised());
            raise(SIGPIPE);
            EXPECT_FALSE(stop.IsRaised()) << "SIGPIPE is no stop";
            raise(first);
            raise(SIGTERM);
            raise(SIGINT);
            EXPECT_TRUE(stop.IsRaised());
            stop.Wait();
            char bytes[4];
            EXPECT_EQ(1, read(stop.GetDescriptor(), bytes, sizeof bytes));
            EXPECT_EQ(-1, read(stop.GetDescriptor(), bytes, sizeof bytes)) << "nothing more";
            EXPECT_EQ(0, sFormerCalls.load());
        }
        for (int signal : FormerHandlers::kSignals)
            raise(signal);
        EXPECT_EQ(3, sFormerCalls.load()) << "signal " << first;
    }
}

// A second stop signal object after the first starts unraised.
TEST(ryStopSignal, ANewOneStartsUnraised) {
    FormerHandlers former;
    {
        ryStopSignal stop;
        raise(SIGTERM);
        EXPECT_TRUE(stop.IsRaised());
    }
    ryStopSignal again;
    EXPECT_FALSE(again.IsRaised());
    raise(SIGINT);
    EXPECT_TRUE(again.IsRaised());
}

} // namespace
