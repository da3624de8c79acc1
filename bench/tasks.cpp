// Message passing between tasks: round trips per second, wake-up latency from PostMessage to
// OnMessage, and the CPU an idle loop uses. Prints its figures; run with ./run bench.
#include "ryTask.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Answers every "ping" by posting "pong" to its peer; counts down the round trips.
class PingTask : public ryTask {
public:
    ryTask* peer = nullptr;
    std::atomic<int> remaining{0};

    void OnMessage(ryMessage& message) override {
        if (message.IsNamed("ping")) {
            peer->PostMessage(ryMessage(ryString("pong")));
        } else if (message.IsNamed("pong")) {
            if (--remaining > 0)
                peer->PostMessage(ryMessage(ryString("ping")));
            else
                done.Release();
        }
    }
    rySemaphore done;
};

void RoundTrips() {
    constexpr int kRoundTrips = 100000;
    PingTask a, b;
    a.peer = &b;
    b.peer = &a;
    a.remaining = kRoundTrips;
    a.Start();
    b.Start();
    int64_t start = NowNs();
    b.PostMessage(ryMessage(ryString("ping")));
    a.done.Wait(-1);
    double seconds = double(NowNs() - start) / 1e9;
    printf("round trip (post -> handle -> post back): %d in %.2f s = %.0f round trips/s, "
           "%.0f messages/s\n",
           kRoundTrips, seconds, kRoundTrips / seconds, 2 * kRoundTrips / seconds);
    a.StopLoop();
    b.StopLoop();
    a.WaitForEnd(5000);
    b.WaitForEnd(5000);
}

// Records the time from the posting stamp to OnMessage.
class LatencyTask : public ryTask {
public:
    std::vector<int64_t> latencies;
    rySemaphore handled;

    void OnMessage(ryMessage& message) override {
        latencies.push_back(NowNs() - message.GetField("sent").ToLongLong());
        handled.Release();
    }
};

void WakeUpLatency() {
    constexpr int kSamples = 20000;
    LatencyTask task;
    task.latencies.reserve(kSamples);
    task.Start();
    for (int i = 0; i < kSamples; ++i) {
        ryMessage message(ryString("tick"));
        message.SetLongLongField("sent", NowNs());
        task.PostMessage(message);
        task.handled.Wait(-1); // one at a time: every message wakes an idle loop
    }
    task.StopLoop();
    task.WaitForEnd(5000);
    std::vector<int64_t>& l = task.latencies;
    std::sort(l.begin(), l.end());
    printf("wake-up latency PostMessage -> OnMessage over %d messages: median %.1f us, "
           "p99 %.1f us, max %.1f us\n",
           kSamples, double(l[l.size() / 2]) / 1000, double(l[l.size() * 99 / 100]) / 1000,
           double(l.back()) / 1000);
}

// An idle loop must sleep in poll, not spin.
class IdleTask : public ryTask {
public:
    std::atomic<int64_t> cpuNs{0};
    void OnMessage(ryMessage&) override {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        cpuNs = int64_t(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
        measured.Release();
    }
    rySemaphore measured;
};

void IdleCpu() {
    IdleTask task;
    task.Start();
    task.PostMessage(ryMessage(ryString("measure")));
    task.measured.Wait(-1);
    int64_t before = task.cpuNs;
    sleep(2);
    task.PostMessage(ryMessage(ryString("measure")));
    task.measured.Wait(-1);
    printf("idle loop: %.3f ms of CPU in 2 s of waiting\n", double(task.cpuNs - before) / 1e6);
    task.StopLoop();
    task.WaitForEnd(5000);
}

} // namespace

int main() {
    RoundTrips();
    WakeUpLatency();
    IdleCpu();
    return 0;
}
