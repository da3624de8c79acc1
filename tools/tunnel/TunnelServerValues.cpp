/*
 * Checks and converts single values of the tunnel server's settings. Each function returns false
 * and sets why to describe what is wrong with the value, so the caller can add where the value
 * came from. Text reaches the ry helpers through Bytes, which copies the string into a ryString of
 * the same length.
 */
#include "TunnelServerValues.h"

#include "TunnelTargets.h"
#include "ryDecimal.h"
#include "ryHostPort.h"

#include <arpa/inet.h>

namespace {

ryString Bytes(const std::string& text) {
    ryString bytes;
    bytes.Assign(text.data(), int32_t(text.size()));
    return bytes;
}

// Tabs count as control characters here, unlike the configuration file's own line check, which
// allows them as blanks.
bool HasControlCharacter(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

bool TunnelServerValues::ParsePort(const std::string& text, int& port, std::string& why) {
    if (ryHostPort::ParsePort(Bytes(text), port, 0))
        return true;
    why = "'" + text + "' is not a port from 0 to 65535";
    return false;
}

bool TunnelServerValues::CheckBindAddress(const std::string& text, std::string& why) {
    in_addr address{};
    // inet_pton returns 1 only for a complete dotted IPv4 address. Any other text returns 0, and a
    // bad family returns -1, so both are refused.
    if (inet_pton(AF_INET, text.c_str(), &address) == 1)
        return true;
    why = "'" + text + "' is not an IPv4 address";
    return false;
}

bool TunnelServerValues::ParseLinger(const std::string& text, int& ms, std::string& why) {
    long long seconds = 0;
    // Four digits at most: "03600" would be 3600, but no one writes it so.
    if (ryDecimal::Parse(Bytes(text), 0, kMaxLingerSeconds, seconds, 4)) {
        // For example, "90" gives 90000. The ceiling of 3600 gives 3600000, which fits in an int.
        ms = int(seconds) * 1000;
        return true;
    }
    why =
        "'" + text + "' is not a number of seconds from 0 to " + std::to_string(kMaxLingerSeconds);
    return false;
}

bool TunnelServerValues::AddAllowed(const std::string& text, TunnelTargets& targets,
                                    std::string& why) {
    ryString error;
    if (targets.Add(text.c_str(), error))
        return true;
    // The table's own message is passed on without a prefix.
    why = error.GetText();
    return false;
}

bool TunnelServerValues::CheckJournalPath(const std::string& text, std::string& why) {
    if (text.empty())
        why = "no path";
    else if (HasControlCharacter(text))
        why = "the path holds a control character";
    else if (text.back() == '/')
        why = "'" + text + "' names a folder, not a file";
    else
        return true;
    return false;
}
