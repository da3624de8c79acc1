#pragma once
#include "UDTTunnelClnt.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>

// The tunnels that a redirector or a tunnel server owns: each runs in its own thread, which the
// owner's loop watches. Ending them all stops every one first and then waits for each, so they
// close together rather than one after another.
// Threads: the owner's loop; GetCount from any thread.
class UDTTunnelList {
public:
    void Add(std::unique_ptr<UDTTunnelClnt> tunnel);
    // The tunnel of thread, taken out of the list; null when it is none of these.
    std::unique_ptr<UDTTunnelClnt> Take(const ryThread& thread);
    // Stops all, waits for all, deletes all; loop stops watching them, and log is told each
    // one ("%ld ... %ld": owner, tunnel). ended, when given, sees each one after its end.
    void EndAll(ryEventLoop& loop, const char* logFormat, const void* owner,
                const std::function<void(UDTTunnelClnt&)>& ended = nullptr);
    int32_t GetCount() const { return mCount; }

private:
    std::list<std::unique_ptr<UDTTunnelClnt>> mTunnels;
    std::atomic<int32_t> mCount{0};
};
