#pragma once
#include "ryString.h"

#include <cstdint>

// The one reading of hosts and ports that come from outside (settings, the dialog, command
// lines, the remote server's replies, the main register's answers, tunnel target lines and
// allow lists), so that a text one part takes is taken by every other part as well.
//
// A host is a name or an IPv4 address that can neither pass for an option nor add a field or
// a line to what it is written into. A port is one to five ASCII digits, no sign and no blank,
// whose value lies from the caller's lowest port (1, or 0 where 0 means "any free port") to
// kMaxPort; leading zeros are allowed within the five digits ("0080" is 80), as settings
// files written by hand have always used them. Every byte of the text is looked at, so a NUL
// does not hide the rest.
// Threads: stateless; any thread.
class ryHostPort {
public:
    static constexpr int32_t kMaxHostLength = 253;
    static constexpr int32_t kMaxPortDigits = 5;
    static constexpr int kMaxPort = 65535;

    // Letters, digits, '.', '-' and '_', not starting with '-', 1 to kMaxHostLength bytes;
    // the labels between the dots are not empty (one final dot, as in "kasse.local.", is
    // allowed), since a name such as "kasse..local" can never be looked up.
    static bool IsHost(const ryString& host);
    // True with port set when text is a port from lowest to kMaxPort; port unchanged otherwise.
    static bool ParsePort(const ryString& text, int& port, int lowest = 1);
    // "host:port" with exactly one colon, the host as IsHost takes it and a port from 1: true
    // with host and port set; both unchanged otherwise.
    static bool ParseHostPort(const ryString& text, ryString& host, int& port);
};
