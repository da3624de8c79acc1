/*
 * Checks hosts and ports character by character against a fixed set of rules; both functions keep
 * no state and call only the string's length and bytes.
 */
#include "TunnelAddress.h"

namespace {

const int32_t kMaxPortDigits = 5;

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

bool TunnelAddress::IsHost(const ryString& host) {
    const int32_t length = host.GetLength();
    // A leading '-' is refused so the host can never be read as a command-line option.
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

int TunnelAddress::ParsePort(const ryString& text) {
    const int32_t length = text.GetLength();
    if (length == 0 || length > kMaxPortDigits)
        return 0;
    const char* digits = text.GetText();
    int value = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return 0;
        value = value * 10 + (digits[i] - '0');
    }
    // Leading zeros pass: "00080" gives 80. "0" and "65536" both give 0.
    return value <= kMaxPort ? value : 0;
}
