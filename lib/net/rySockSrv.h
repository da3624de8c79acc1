#pragma once

#include "ryLogThrottle.h"
#include "rySockBase.h"
#include "ryTrigger.h"

class rySockClnt;

// A listening TCP socket on all IPv4 interfaces. With an event loop, the loop calls
// OnAcceptSocket when a connection waits, and the owner takes it with Accept. When the process
// has no descriptor (or memory) left for a connection, the listener rests for a while instead
// of waking its loop again and again for a connection it cannot take.
// Threads: as every socket, the thread of its loop or the one task that uses it.
class rySockSrv : public rySockBase {
public:
    static constexpr int kBacklog = 128;
    // How long a listener rests after the process ran out of descriptors.
    static constexpr int32_t kRestMs = 250;

    explicit rySockSrv(int port);
    rySockSrv(ryEventLoop* loop, int port);
    ~rySockSrv() override;

    // Binds and listens; port 0 takes any free port, which GetPort then reports.
    void Listen();
    // TLS with this key and certificate chain (PEM files) for the connections accepted from
    // now on; replaces earlier settings. Each accepted connection runs its server handshake in
    // its first reads (rySockClnt::Read).
    void UseSSL(const char* keyFile, const char* certificateFile);
    // Accepts one connection into client (closed first if open). allowList holds address
    // prefixes separated by any of ";:,/"; empty admits everyone. A refused connection is
    // closed and gives false, as does a non-blocking listener without a waiting connection.
    // With TLS the client gets its handle from this listener's context.
    bool Accept(rySockClnt& client, const char* allowList);
    // Whether address starts with one of the list's pieces (compared without case); an empty
    // piece matches nothing, an empty list everything.
    static bool IsAllowed(const char* address, const char* allowList);
    // Stops the loop from polling the listener for ms, then it is polled again by itself
    // (connections wait in the listen queue meanwhile). For an owner that cannot take a
    // connection now; Accept rests on its own when the process is out of descriptors.
    void Rest(int32_t ms);
    bool IsResting() const { return mResting; }

    void DispatchReadable(ryEventLoop& loop) override;
    bool WantsReadable() const override { return !mResting; }

protected:
    void CloseEvent() override;

private:
    // The end of a rest: served by the listener's loop like any trigger, but wakes the
    // listener rather than the loop's handler.
    class RestEnd : public ryTrigger {
    public:
        explicit RestEnd(rySockSrv& listener) : mListener(listener) {}
        void DispatchReadable(ryEventLoop& loop) override;

    private:
        rySockSrv& mListener;
    };

    bool mResting = false;
    RestEnd mRestEnd{*this};
    ryLogThrottle mShortageLog{1, 10000};
};
