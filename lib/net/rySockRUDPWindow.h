#pragma once

#include <cstdint>

class rySockRUDPPacket;

// The sender's pacing rules of one reliable-UDP session: how many packets may be in flight and
// when an unanswered packet is sent again. Peers never see these numbers, only their effect.
//
// The window follows the delivery rate, not single losses (and packets are paced, see
// GetPacingRate): it starts at 1 and grows by one
// packet per acknowledgement (doubling every round trip) until the delivery rate stops
// growing; from then on it is twice the bandwidth-delay product (highest delivery rate of the
// last ten round trips times the smallest round trip of the last ten seconds, the round trip
// taken as at least 2 ms so that batching on a fast path cannot shrink it). Random losses of a
// few percent therefore cost only their retransmissions. A round trip in which more than a
// fifth of the packets (and at least five) were lost while the round trip had grown by more
// than a quarter is congestion (a queue overflowed): the window is capped at 0.7 of what was in
// flight, once per round trip, and the cap then lifts by 5% per round trip without such
// losses. A retransmission timeout drops the window to 1, from where it grows back as at the
// start.
//
// Times are microseconds of the caller's clock. Threads: the session's lock guards it.
class rySockRUDPWindow {
public:
    static constexpr int64_t kMinRto = 100000;
    static constexpr int64_t kMaxBackoff = 10000000;
    static constexpr double kMaxWindow = 8192;

    // A packet leaves: stamps it for the delivery rate.
    void OnSend(rySockRUDPPacket& packet, int64_t now);
    // A packet was acknowledged (first acknowledgement only).
    void OnAck(const rySockRUDPPacket& packet, int64_t now);
    // count packets were found lost by later acknowledgements; inFlight before they left it.
    void OnLoss(int32_t count, uint32_t inFlight, int64_t now);
    // The oldest packet in flight went unanswered for its retransmission interval.
    void OnTimeout();

    double GetWindow() const;

    // Pacing: packets leave at a quarter above the delivery rate (twice it while starting
    // up), from a bucket that holds 2 ms of them, so that a window never leaves as one burst
    // that overflows a queue on the way. Not paced before the first rate is measured.
    double GetPacingRate() const;
    // Refills the bucket: whether a packet may leave now. Take the token when one does.
    bool HasToken(int64_t now);
    void TakeToken() { mTokens -= 1; }
    // When the next packet may leave.
    int64_t NextToken(int64_t now) const;
    // The first retransmission interval: smoothed round trip + 4 × its deviation, at least
    // 100 ms (1 s before the first measurement).
    int64_t GetRto() const { return mRto; }
    int64_t GetSmoothedRtt() const { return mSmoothedRtt; }
    int64_t GetMinRtt() const { return mMinRtt; }
    // Packets per second, the highest of the last rounds.
    double GetBandwidth() const;

private:
    static constexpr int kBandwidthRounds = 10;
    static constexpr int64_t kMinRttWindow = 10000000;
    static constexpr int64_t kRttFloor = 2000;
    static constexpr double kMinWindow = 4;
    static constexpr double kCongestionLossRatio = 0.2;
    static constexpr uint32_t kCongestionMinLosses = 5;
    static constexpr double kGain = 1.5;

    void SampleRtt(int64_t rtt, int64_t now);
    void StartRound(uint64_t deliveredAtSend);
    double Target() const;

    double mWindow = 1.0;
    double mCap = 0; // 0: none
    bool mStartup = true;
    bool mRegrowing = false; // after a timeout, until the target is reached

    int64_t mSmoothedRtt = 0;
    int64_t mRttVariation = 0;
    int64_t mRto = 1000000;
    int64_t mMinRtt = 0;
    int64_t mMinRttStamp = 0;

    uint64_t mDelivered = 0;
    int64_t mDeliveredTime = 0;
    int64_t mAckedSendTime = 0; // when the packet answered last had left
    uint64_t mRoundEnd = 0;
    uint64_t mRound = 0;
    double mBandwidth[kBandwidthRounds] = {};
    double mFullBandwidth = 0;
    int mRoundsWithoutGrowth = 0;

    double mTokens = 0;
    int64_t mTokenTime = 0;

    // Losses and deliveries of the current round.
    uint32_t mRoundLosses = 0;
    uint32_t mRoundDelivered = 0;
    bool mCutThisRound = false;
};
