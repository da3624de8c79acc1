#pragma once

#include "ryMessage.h"
#include "ryObject.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class MainRegisterConfig;
class rySockUDP;

// Answers discovery datagrams: one named exactly "discover" with a "discover_port" from 1 to
// 65535 gets a "discover" datagram, sent from the same socket to the sender's address at that
// port. Every datagram is read and judged on its own, so a broken one cannot spoil the next;
// anything else is dropped. The answer is larger than the request and goes only to the
// sender's own address, at most kAnswersPerSecond times a second per address, so the
// responder cannot be turned into an amplifier against a forged sender. Log lines are limited
// the same way: per kind (ignored, bad port, over the limit, answered) at most one every
// logIntervalMs, with the count of the datagrams since the last line of that kind.
// Threads: the thread of the loop that owns the socket.
class DiscoveryResponder : public virtual ryObject {
public:
    static constexpr int32_t kMaxDatagram = 2048;

    static constexpr int32_t kAnswersPerSecond = 3;
    // Senders tracked for the limit at once; a flood from more addresses gets no answers.
    static constexpr size_t kMaxTrackedSenders = 1024;
    static constexpr int64_t kDefaultLogIntervalMs = 5000;

    // Monotonic milliseconds; tests pass a clock they advance themselves.
    using Clock = std::function<int64_t()>;

    // config must outlive the responder; masterPort is the TCP port the clients connect to.
    // clock null: the monotonic clock.
    DiscoveryResponder(const MainRegisterConfig& config, int masterPort, Clock clock = nullptr,
                       int64_t logIntervalMs = kDefaultLogIntervalMs);
    ~DiscoveryResponder() override;

    // Reads and answers the datagrams waiting on socket (a bounded number per call).
    void Serve(rySockUDP& socket);
    // The answer to one datagram's bytes; false (with the reason) when it gets none.
    bool Answer(const ryString& datagram, ryMessage& answer, int& replyPort,
                ryString& reason) const;

private:
    enum Kind { kIgnored, kBadPort, kOverLimit, kAnswered, kKinds };
    struct Window {
        int64_t startMs = 0;
        int32_t count = 0;
    };
    struct LogState {
        int64_t lastMs = 0;
        bool logged = false;
        int32_t unlogged = 0;
    };

    // Whether sender may get another answer now; counts it.
    bool Admit(const std::string& sender, int64_t nowMs);
    // Counts one datagram of kind; writes text (and the count since the last line) when the
    // kind's last line is old enough.
    void Note(Kind kind, int64_t nowMs, const ryString& text);

    const MainRegisterConfig& mConfig;
    int mMasterPort;
    Clock mClock;
    int64_t mLogIntervalMs;
    std::map<std::string, Window> mSenders;
    LogState mLog[kKinds];
};
