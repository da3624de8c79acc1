#pragma once
#include "ryString.h"

#include <cstdint>
#include <vector>

// The targets a tunnel server may connect to, and where each really is: entries
// "host:port" (reached as named) or "host:port=host2:port2" (the installation's address host:port,
// reached at host2:port2 on this machine, such as localhost:22=127.0.0.1:2222). A tunnel's
// target line must name an entry exactly (host compared without case); everything else is
// refused, so a tunnel server is never an open proxy.
// Threads: filled by one thread before the tunnel server starts; read-only afterwards.
class TunnelTargets {
public:
    // The longest target line a tunnel may send ("host:port" without its line feed).
    static constexpr int32_t kMaxTargetLength = 300;
    // Adds entries separated by commas, semicolons or blanks. False with error set (naming the
    // entry) when one is malformed or names an address a second time; the entries before it
    // stay added.
    bool Add(const char* list, ryString& error);
    // The address to connect for a target line "host:port": true with host and port set when an
    // entry allows it.
    bool Resolve(const char* target, ryString& host, int& port) const;
    bool IsEmpty() const;
    int32_t GetCount() const { return int32_t(mEntries.size()); }
    // "host:port" as ryHostPort::ParseHostPort reads it, the whole at most kMaxTargetLength
    // bytes. Entries and target lines compare the port's value, so "db:0022" names "db:22".
    static bool SplitTarget(const char* text, ryString& host, int& port);

private:
    struct Entry {
        ryString host;
        int port = 0;
        // Where the entry is reached; the entry's own address when it maps nothing.
        ryString toHost;
        int toPort = 0;
    };

    bool AddEntry(const ryString& text, ryString& error);
    const Entry* Find(const ryString& host, int port) const;

    std::vector<Entry> mEntries;
};
