// The reliable-UDP protocol on a simulated link, in virtual time: how much of a bottleneck one
// session fills at a round trip and a loss rate, and how long small echoes take. Deterministic
// (seeded), so the figures compare window and timer rules, not this machine's load.
#include "RudpLink.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace rudptest;

namespace {

constexpr int64_t kSecond = 1000000;

struct Scenario {
    const char* name;
    double megabytesPerSecond; // the bottleneck, each way
    int64_t oneWayMs;
    double loss; // each way
    size_t queue;
};

// MB/s (10^6 bytes) that one session moves for seconds of virtual time.
double Bulk(const Scenario& scenario, uint32_t seed, int64_t seconds) {
    Link link(seed);
    for (int side = 0; side < 2; ++side) {
        LinkSettings& settings = link.Settings(side);
        settings.delay = scenario.oneWayMs * 1000;
        settings.loss = scenario.loss;
        settings.bytesPerSecond = scenario.megabytesPerSecond * 1e6;
        settings.queueLimit = scenario.queue;
    }
    auto [a, b] = link.Connect(10 * kSecond);
    if (!a || !b)
        return 0;
    Transfer transfer(a, b, seed, uint64_t(1) << 40);
    int64_t start = link.Now();
    link.RunUntil(
        [&] {
            transfer.Step();
            return false;
        },
        start + seconds * kSecond);
    return double(transfer.Read()) / double(seconds) / 1e6;
}

// Round trips in ms of 200-byte messages sent every 20 ms and echoed: p50, p99, max.
void Echo(const Scenario& scenario, uint32_t seed, int count, double out[3]) {
    Link link(seed);
    for (int side = 0; side < 2; ++side) {
        LinkSettings& settings = link.Settings(side);
        settings.delay = scenario.oneWayMs * 1000;
        settings.loss = scenario.loss;
    }
    auto [a, b] = link.Connect(10 * kSecond);
    std::vector<double> times;
    char buffer[4096];
    for (int i = 0; i < count && a && b; ++i) {
        int64_t sent = link.Now();
        a->Write(std::vector<char>(200, 'e').data(), 200);
        int32_t echoed = 0, back = 0;
        link.RunUntil(
            [&] {
                int32_t got = b->Read(buffer, sizeof buffer);
                if (got > 0) {
                    b->Write(buffer, got);
                    echoed += got;
                }
                got = a->Read(buffer, sizeof buffer);
                if (got > 0)
                    back += got;
                return back >= 200;
            },
            sent + 120 * kSecond);
        times.push_back(double(link.Now() - sent) / 1000);
        link.RunUntil(std::max(link.Now(), sent + 20000));
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times.empty() ? 0 : times[size_t(q * double(times.size() - 1))]; };
    out[0] = at(0.5);
    out[1] = at(0.99);
    out[2] = times.empty() ? 0 : times.back();
}

} // namespace

int main() {
    const Scenario scenarios[] = {
        {"100 MB/s, 20 ms, no loss", 100, 10, 0, 2000},
        {"100 MB/s, 20 ms, 1% loss", 100, 10, 0.01, 2000},
        {"100 MB/s, 20 ms, 2% loss", 100, 10, 0.02, 2000},
        {"100 MB/s, 20 ms, 5% loss", 100, 10, 0.05, 2000},
        {"100 MB/s, 20 ms, small queue", 100, 10, 0, 100},
        {"10 MB/s, 100 ms, 1% loss", 10, 50, 0.01, 500},
    };
    std::printf("%-32s %12s\n", "simulated link (each way)", "MB/s");
    for (const Scenario& scenario : scenarios) {
        double sum = 0;
        const int kSeeds = 2;
        for (uint32_t seed = 1; seed <= kSeeds; ++seed)
            sum += Bulk(scenario, seed, 5);
        std::printf("%-32s %12.1f  (of %.0f)\n", scenario.name, sum / kSeeds,
                    scenario.megabytesPerSecond);
        std::fflush(stdout);
    }
    double echo[3];
    Scenario lossy{"echo 20 ms, 2% loss", 0, 10, 0.02, 0};
    Echo(lossy, 7, 1000, echo);
    std::printf("%-32s p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", lossy.name, echo[0], echo[1],
                echo[2]);
    return 0;
}
