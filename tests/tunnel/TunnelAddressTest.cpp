/*
 * Runs TunnelAddress's two checks over tables of raw bytes. IsHost must accept dotted names, IPv4
 * text, one trailing dot and up to 253 bytes, and must reject empty labels, a port suffix, spaces,
 * control and NUL bytes, punctuation and bytes above 0x7F. ParsePort must return the value of one
 * to five digits from 1 to 65535, and 0 for anything else.
 */
#include "TunnelAddress.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The ryString is built with an explicit length, so embedded NUL bytes, as in "host\0evil", reach
// the check instead of ending the text early.
ryString Bytes(const std::string& text) {
    ryString bytes;
    bytes.Assign(text.data(), int32_t(text.size()));
    return bytes;
}

TEST(TunnelAddress, HostsAreNamesOrAddressesThatCannotBreakWhatTheyAreWrittenInto) {
    const struct {
        std::string host;
        bool valid;
    } cases[] = {
        {"localhost", true},
        {"10.0.0.9", true},
        {"db-1.shop_nord.example", true},
        {"kasse.local.", true},
        {"kasse..local", false},
        {".kasse", false},
        {".", false},
        {"kasse.local..", false},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"", false},
        {"-oProxyCommand=x", false},
        {"10.0.0.9:22", false},
        {"host name", false},
        {"host\n10.0.0.1", false},
        {"host\r", false},
        {"host\t", false},
        {std::string("host\0evil", 9), false},
        {"a;b", false},
        {"h\xe4user", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, TunnelAddress::IsHost(Bytes(c.host))) << c.host;
}

TEST(TunnelAddress, PortsAreOneToFiveDigitsFromOneTo65535) {
    const struct {
        std::string text;
        int port;
    } cases[] = {
        {"1", 1},
        {"22", 22},
        {"65535", 65535},
        {"00080", 80},
        {"0", 0},
        {"00000", 0},
        {"65536", 0},
        {"99999", 0},
        {"000080", 0},
        {"", 0},
        {"+22", 0},
        {"-22", 0},
        {" 22", 0},
        {"22 ", 0},
        {"2 2", 0},
        {"22x", 0},
        {"0x16", 0},
        {"22\n", 0},
        {std::string("22\0", 3), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.port, TunnelAddress::ParsePort(Bytes(c.text))) << "'" << c.text << "'";
}

} // namespace
