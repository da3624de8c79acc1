#pragma once

#include "rySockBase.h"

class rySockClnt;

// A listening TCP socket on all IPv4 interfaces. With an event loop, the loop calls
// OnAcceptSocket when a connection waits, and the owner takes it with Accept.
// Threads: as every socket, the thread of its loop or the one task that uses it.
class rySockSrv : public rySockBase {
public:
    static constexpr int kBacklog = 128;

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

    void DispatchReadable(ryEventLoop& loop) override;
};
