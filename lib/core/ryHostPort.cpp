/*
 * Implements ryHostPort, which checks host names and port numbers without resolving anything. A
 * host may hold only ASCII letters, digits, '.', '-' and '_'; ports are parsed by ryDecimal within
 * bounds. ParseHostPort splits its input at the first colon and checks each part, so a bracketed
 * IPv6 address never passes. On failure the outputs keep their old values.
 */
#include "ryHostPort.h"

#include "ryDecimal.h"

namespace {

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

bool ryHostPort::IsHost(const ryString& host) {
    const int32_t length = host.GetLength();
    // A trailing dot passes: "a.b." is accepted, while "a..b" and ".a" are rejected by the loop.
    if (length == 0 || length > kMaxHostLength || host.CharAt(0) == '-')
        return false;
    const char* text = host.GetText();
    for (int32_t i = 0; i < length; ++i) {
        if (!IsHostCharacter(text[i]))
            return false;
        // A dot first, or after another dot, leaves a label empty.
        if (text[i] == '.' && (i == 0 || text[i - 1] == '.'))
            return false;
    }
    return true;
}

bool ryHostPort::ParsePort(const ryString& text, int& port, int lowest) {
    long long value = 0;
    // Accepts only values from lowest to kMaxPort, with at most kMaxPortDigits digits.
    if (!ryDecimal::Parse(text, lowest, kMaxPort, value, kMaxPortDigits))
        return false;
    port = int(value);
    return true;
}

bool ryHostPort::ParseHostPort(const ryString& text, ryString& host, int& port) {
    const int32_t colon = text.FindChar(':');
    if (colon < 0)
        return false;
    // Assign, not AssignN: the parts keep any NUL, so that the checks below see it.
    ryString hostPart;
    hostPart.Assign(text.GetText(), colon);
    ryString portPart;
    portPart.Assign(text.GetText() + colon + 1, text.GetLength() - colon - 1);
    int parsed = 0;
    if (!IsHost(hostPart) || !ParsePort(portPart, parsed))
        return false;
    // The outputs are assigned only after both parts are valid.
    host = hostPart;
    port = parsed;
    return true;
}
