#include "UDTTunnelList.h"

void UDTTunnelList::Add(std::unique_ptr<UDTTunnelClnt> tunnel) {
    mTunnels.push_back(std::move(tunnel));
    mCount = int32_t(mTunnels.size());
}

std::unique_ptr<UDTTunnelClnt> UDTTunnelList::Take(const ryThread& thread) {
    for (auto it = mTunnels.begin(); it != mTunnels.end(); ++it) {
        if (it->get() != &thread)
            continue;
        std::unique_ptr<UDTTunnelClnt> tunnel = std::move(*it);
        mTunnels.erase(it);
        mCount = int32_t(mTunnels.size());
        return tunnel;
    }
    return nullptr;
}

void UDTTunnelList::EndAll(ryEventLoop& loop, const char* logFormat, const void* owner,
                           const std::function<void(UDTTunnelClnt&)>& ended) {
    // A tunnel lets go of its session without waiting for the peer, so each ends promptly, and
    // every one has ended before the sockets it used can go.
    for (auto& tunnel : mTunnels) {
        loop.Log(1, logFormat, long(owner), long(tunnel.get()));
        loop.RemoveClient(tunnel.get(), false);
        tunnel->StopLoop();
    }
    for (auto& tunnel : mTunnels) {
        tunnel->WaitForEnd(-1);
        if (ended)
            ended(*tunnel);
    }
    mTunnels.clear();
    mCount = 0;
}
