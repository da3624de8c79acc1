#pragma once
#include <string>

class TunnelTargets;

// The readers of the tunnel server's settings that its command line and its configuration file
// share, so that a value one of them takes the other takes as well. Each is false with why set
// to what is wrong with the value; the caller adds where the value came from.
// Threads: stateless; any thread.
class TunnelServerValues {
public:
    // The longest linger, in seconds.
    static constexpr int kMaxLingerSeconds = 3600;

    // The UDP port: 0 (any free one) to 65535, as ryHostPort reads ports.
    static bool ParsePort(const std::string& text, int& port, std::string& why);
    // The address to bind: IPv4 in dotted form (no name: nothing is resolved before binding).
    static bool CheckBindAddress(const std::string& text, std::string& why);
    // Whole seconds from 0 to kMaxLingerSeconds, given back in milliseconds.
    static bool ParseLinger(const std::string& text, int& ms, std::string& why);
    // Target entries as TunnelTargets reads them, added to targets, which refuses an address
    // named a second time there.
    static bool AddAllowed(const std::string& text, TunnelTargets& targets, std::string& why);
    // A path of a file to write: not empty, no control characters (it goes into log lines), and
    // not a folder's (no '/' at the end).
    static bool CheckJournalPath(const std::string& text, std::string& why);
};
