#pragma once
#include "ryString.h"

#include <cstdint>

// The rules every host and port that a tunnel is pointed at must pass, wherever it comes from
// (the dialog, the remote server's replies, the main register's answers), before it reaches a
// redirector, a target line or a command line. A host is a name or an IPv4 address that can
// neither pass for an option nor add a field or a line to what it is written into; a port is a
// number from 1 to 65535. Both look at every byte of the text, so a NUL does not hide the rest.
// Threads: stateless; any thread.
class TunnelAddress {
public:
    static constexpr int32_t kMaxHostLength = 253;
    static constexpr int kMaxPort = 65535;

    // Letters, digits, '.', '-' and '_', not starting with '-', 1 to kMaxHostLength bytes;
    // the labels between the dots are not empty (one final dot, as in "kasse.local.", is
    // allowed), since a name such as "kasse..local" can never be looked up.
    static bool IsHost(const ryString& host);
    // One to five decimal digits (no sign, no blank) giving 1 to kMaxPort: the port; 0 for
    // anything else.
    static int ParsePort(const ryString& text);
};
