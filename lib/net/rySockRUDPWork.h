#pragma once
#include <vector>

class ryEventClient;

// Work that a reliable-UDP socket's own thread does for the owner of one of its sessions (a
// tunnel's relay, rySockRUDP::AdoptWork): the bytes then move between the session and the
// owner's connection on the thread that sends and receives the datagrams, with no hand-off to
// another thread on the way.
//
// Threads: every call comes from the socket's thread, between AdoptWork and DropWork. The
// work must never wait there: it reads and writes without blocking and tells its owner about
// its end by a call that only wakes the owner.
class rySockRUDPWork {
public:
    virtual ~rySockRUDPWork() = default;
    // What the work waits on beside its session (its connection, its timer): the socket's
    // loop polls them while the work is adopted and calls OnEvent for each that is ready.
    // Asked once, when the work is adopted.
    virtual void GetClients(std::vector<ryEventClient*>& clients) = 0;
    // Once adopted, and after every change of its session (bytes, room, its end).
    virtual void OnSessionChange() = 0;
    virtual void OnEvent(ryEventClient& client) = 0;
};
