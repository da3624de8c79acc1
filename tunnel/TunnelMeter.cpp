/*
 * Reads a watched session's statistics under the same mutex that WatchSession takes.
 */
#include "TunnelMeter.h"

#include "rySockRUDPSession.h"

void TunnelMeter::WatchSession(rySockRUDPSession* session) {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mSession = session;
}

bool TunnelMeter::GetLink(Link& link) const {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    if (!mSession)
        return false;
    rySockRUDPSession::Statistics statistics = mSession->GetStatistics();
    // Adding 500 before dividing by 1000 rounds to the nearest unit: 1500 gives 2.
    link.rttMs = int32_t((statistics.smoothedRtt + 500) / 1000);
    // For example, 3 resent out of 1000 sent gives 3; with nothing sent the result is 0, which
    // avoids a division by zero.
    link.retransPerMille =
        statistics.sent == 0 ? 0 : int32_t(statistics.resent * 1000 / statistics.sent);
    return true;
}
