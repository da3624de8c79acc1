#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

class rySockRUDPSession;

// What one tunnel has moved, for readers on other threads: the bytes each way (set by the
// relay's driver after each step, never per byte) and, while a reliable-UDP session carries
// the tunnel, that session's round trip and retransmissions. The tunnel and its owner share it,
// so that a reader may keep it after the tunnel is gone.
//
// Threads: SetMoved from the thread that runs the relay; WatchSession and ForgetSession from
// the tunnel's owner or task; the getters from any thread.
class TunnelMeter {
public:
    // A session's figures: the smoothed round trip and the share of transmissions that were
    // repeats.
    struct Link {
        int32_t rttMs = 0;
        int32_t retransPerMille = 0;
    };

    void SetMoved(int64_t up, int64_t down) {
        mUp.store(up, std::memory_order_relaxed);
        mDown.store(down, std::memory_order_relaxed);
    }
    // Up: towards the installation; down: towards the local program.
    int64_t GetUp() const { return mUp.load(std::memory_order_relaxed); }
    int64_t GetDown() const { return mDown.load(std::memory_order_relaxed); }

    // The session whose figures GetLink reads; forgotten before the session is released.
    void WatchSession(rySockRUDPSession* session);
    void ForgetSession() { WatchSession(nullptr); }
    // False without a session (a TLS tunnel, or one that has closed).
    bool GetLink(Link& link) const;

private:
    std::atomic<int64_t> mUp{0};
    std::atomic<int64_t> mDown{0};
    // Held while the session is asked, so that the tunnel cannot release it meanwhile.
    mutable std::mutex mSessionMutex;
    rySockRUDPSession* mSession = nullptr;
};
