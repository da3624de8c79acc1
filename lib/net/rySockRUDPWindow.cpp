#include "rySockRUDPWindow.h"

#include "rySockRUDPPacket.h"

#include <algorithm>

void rySockRUDPWindow::OnSend(rySockRUDPPacket& packet, int64_t now) {
    if (mDeliveredTime == 0)
        mDeliveredTime = now;
    packet.mDeliveredAtSend = mDelivered;
    packet.mDeliveredTimeAtSend = mDeliveredTime;
    packet.mAckedSendTimeAtSend = mAckedSendTime != 0 ? mAckedSendTime : now;
}

void rySockRUDPWindow::SampleRtt(int64_t rtt, int64_t now) {
    if (rtt <= 0)
        rtt = 1;
    if (mSmoothedRtt == 0) {
        mSmoothedRtt = rtt;
        mRttVariation = rtt / 2;
    } else {
        int64_t deviation = mSmoothedRtt > rtt ? mSmoothedRtt - rtt : rtt - mSmoothedRtt;
        mRttVariation = (3 * mRttVariation + deviation) / 4;
        mSmoothedRtt = (7 * mSmoothedRtt + rtt) / 8;
    }
    mRto = std::max(kMinRto, mSmoothedRtt + 4 * mRttVariation);
    if (mMinRtt == 0 || rtt <= mMinRtt || now - mMinRttStamp > kMinRttWindow) {
        mMinRtt = rtt;
        mMinRttStamp = now;
    }
}

void rySockRUDPWindow::StartRound(uint64_t deliveredAtSend) {
    if (deliveredAtSend < mRoundEnd)
        return;
    // Everything sent since the last round began has been answered: a new round trip.
    ++mRound;
    mRoundEnd = mDelivered;
    mBandwidth[mRound % kBandwidthRounds] = 0;
    if (mRoundDelivered + mRoundLosses > 0 &&
        mRoundLosses <= kCongestionLossRatio * (mRoundDelivered + mRoundLosses) && mCap > 0) {
        mCap *= 1.05;
        if (mCap >= Target())
            mCap = 0;
    }
    mRoundLosses = 0;
    mRoundDelivered = 0;
    mCutThisRound = false;
    if (!mStartup)
        return;
    double bandwidth = GetBandwidth();
    if (bandwidth >= mFullBandwidth * 1.25) {
        mFullBandwidth = bandwidth;
        mRoundsWithoutGrowth = 0;
    } else if (++mRoundsWithoutGrowth >= 3) {
        mStartup = false;
    }
}

void rySockRUDPWindow::OnAck(const rySockRUDPPacket& packet, int64_t now) {
    if (packet.mSendCount == 1)
        SampleRtt(now - packet.mLastSent, now);
    ++mDelivered;
    ++mRoundDelivered;
    // Answers that arrive bunched would overstate the rate: the interval is the longer of
    // the time the answers took and the time the packets took to leave.
    int64_t interval =
        std::max(now - packet.mDeliveredTimeAtSend, packet.mLastSent - packet.mAckedSendTimeAtSend);
    mDeliveredTime = now;
    mAckedSendTime = packet.mLastSent;
    // Over less than a round trip the count is too small to tell a rate.
    if (interval > 0 && interval >= mMinRtt) {
        double rate = double(mDelivered - packet.mDeliveredAtSend) * 1e6 / double(interval);
        double& slot = mBandwidth[mRound % kBandwidthRounds];
        slot = std::max(slot, rate);
    }
    StartRound(packet.mDeliveredAtSend);
    if (mStartup || mRegrowing) {
        mWindow = std::min(mWindow + 1, kMaxWindow);
        if (mRegrowing && mWindow >= Target())
            mRegrowing = false;
    }
}

void rySockRUDPWindow::OnLoss(int32_t count, uint32_t inFlight, int64_t) {
    mRoundLosses += uint32_t(count);
    uint32_t seen = mRoundLosses + mRoundDelivered;
    // A few losses in a small round say nothing, and losses without a queue in the path (the
    // round trip near its smallest) are not ours: random loss must not hold the window down.
    // With a queue, a few percent lost mean it overflows.
    if (mCutThisRound || mRegrowing || mRoundLosses < kCongestionMinLosses)
        return;
    bool queueing = mSmoothedRtt > mMinRtt + mMinRtt / 2 + 1000;
    if (!queueing || mRoundLosses <= (mSmoothedRtt > 2 * mMinRtt ? 0.03 : 0.2) * seen)
        return;
    // Congestion: a burst of losses within one round trip cuts the window once.
    mCutThisRound = true;
    mStartup = false;
    mCap = std::max(kMinWindow, 0.7 * std::min<double>(inFlight, GetWindow()));
    mWindow = std::min(mWindow, mCap);
}

void rySockRUDPWindow::OnTimeout() {
    mWindow = 1.0;
    mRegrowing = true;
    mCutThisRound = true;
}

double rySockRUDPWindow::GetBandwidth() const {
    return *std::max_element(mBandwidth, mBandwidth + kBandwidthRounds);
}

double rySockRUDPWindow::Target() const {
    double rtt = double(std::max(mMinRtt, kRttFloor)) / 1e6;
    return std::min(kMaxWindow, std::max(kMinWindow, kGain * GetBandwidth() * rtt));
}

double rySockRUDPWindow::GetWindow() const {
    double window = mStartup || mRegrowing ? mWindow : Target();
    if (mCap > 0)
        window = std::min(window, mCap);
    return std::max(window, 1.0);
}

double rySockRUDPWindow::GetPacingRate() const {
    double bandwidth = GetBandwidth();
    if (bandwidth <= 0)
        return 0;
    return bandwidth * (mStartup || mRegrowing ? 2.0 : 1.25);
}

bool rySockRUDPWindow::HasToken(int64_t now) {
    double rate = GetPacingRate();
    if (rate <= 0)
        return true;
    double burst = std::max(4.0, rate * 0.002);
    if (mTokenTime == 0)
        mTokens = burst;
    else if (now > mTokenTime)
        mTokens = std::min(burst, mTokens + rate * double(now - mTokenTime) / 1e6);
    mTokenTime = now;
    return mTokens >= 1;
}

int64_t rySockRUDPWindow::NextToken(int64_t now) const {
    double rate = GetPacingRate();
    if (rate <= 0 || mTokenTime == 0)
        return now;
    double tokens = mTokens + rate * double(std::max<int64_t>(now - mTokenTime, 0)) / 1e6;
    if (tokens >= 1)
        return now;
    return now + 1 + int64_t((1 - tokens) * 1e6 / rate);
}
