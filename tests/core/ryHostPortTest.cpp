/*
 * Tests ryHostPort's checks for host names, port numbers and host:port text. Bytes builds a
 * ryString with an explicit length so cases with embedded zero bytes reach the parser whole. The
 * host table accepts dotted labels of ASCII letters, digits, '-' and '_' up to 253 bytes with at
 * most one trailing dot, and refuses empty labels, a leading '-', whitespace, control and
 * non-ASCII bytes, and separators. The port table accepts one to five ASCII digits from a lower
 * bound up to 65535, and the combined form needs exactly one colon between a valid host and a port
 * of at least 1.
 */
#include "ryHostPort.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Assign with a length keeps zero bytes that a C-string constructor would stop at.
ryString Bytes(const std::string& text) {
    ryString bytes;
    bytes.Assign(text.data(), int32_t(text.size()));
    return bytes;
}

// 253 bytes is the longest host accepted; one more is refused. A single trailing dot is allowed,
// but a doubled one or a lone dot is an empty label and refused.
TEST(ryHostPort, HostsAreNamesOrAddressesThatCannotBreakWhatTheyAreWrittenInto) {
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
        {"kasse-1", true},
        {"10.0.0.9:22", false},
        {"[::1]", false},
        {"host name", false},
        {" host", false},
        {"host\n10.0.0.1", false},
        {"host\r", false},
        {"host\t", false},
        {"host\x7f", false},
        {"\x01host", false},
        {std::string("host\0evil", 9), false},
        {std::string("\0", 1), false},
        {"a;b", false},
        {"a,b", false},
        {"a=b", false},
        {"a/b", false},
        {"h\xe4user", false},
        {"h\xc3\xa4user", false},
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, ryHostPort::IsHost(Bytes(c.host))) << c.host;
}

// -1: refused at that lowest port; the port is then left as it was.
TEST(ryHostPort, PortsAreOneToFiveDigitsFromTheLowestPortTo65535) {
    // Each case is read with lower bound 1 and with 0; the two columns differ only for all-zero
    // text, accepted as port 0 only when the bound is 0.
    const struct {
        std::string text;
        int port;    // with lowest 1
        int anyFree; // with lowest 0
    } cases[] = {
        {"1", 1, 1},
        {"22", 22, 22},
        {"65535", 65535, 65535},
        {"00080", 80, 80},
        {"0080", 80, 80},
        {"0", -1, 0},
        {"00000", -1, 0},
        {"65536", -1, -1},
        {"99999", -1, -1},
        {"000080", -1, -1},
        {"100000", -1, -1},
        {"", -1, -1},
        {"+22", -1, -1},
        {"-22", -1, -1},
        {"-0", -1, -1},
        {" 22", -1, -1},
        {"22 ", -1, -1},
        {"2 2", -1, -1},
        {"22x", -1, -1},
        {"0x16", -1, -1},
        {"22\n", -1, -1},
        {"\t22", -1, -1},
        {std::string("22\0", 3), -1, -1},
        {std::string("\0"
                     "22",
                     3),
         -1, -1},
        {"2\xb2", -1, -1},
        {"\xd9\xa2", -1, -1},
    };
    for (const auto& c : cases) {
        for (int lowest : {1, 0}) {
            const int expected = lowest == 1 ? c.port : c.anyFree;
            // Starting from -1 lets one expected value check both the return and that a refused
            // parse leaves the port untouched. Leading zeros count toward the five digits, so
            // "00080" gives 80 and "000080" is refused.
            int port = -1;
            EXPECT_EQ(expected >= 0, ryHostPort::ParsePort(Bytes(c.text), port, lowest))
                << "'" << c.text << "' from " << lowest;
            EXPECT_EQ(expected, port) << "'" << c.text << "' from " << lowest;
        }
    }
}

TEST(ryHostPort, HostAndPortAreOneHostOneColonAndOnePortFromOne) {
    // A host of exactly kMaxHostLength bytes is accepted, and one more byte is refused.
    const std::string longest(ryHostPort::kMaxHostLength, 'h');
    const struct {
        std::string text;
        const char* host; // null: refused
        int port;
    } cases[] = {
        {"localhost:22", "localhost", 22},
        {"10.0.0.9:5432", "10.0.0.9", 5432},
        {"kasse.local.:1799", "kasse.local.", 1799},
        {"db:0080", "db", 80},
        {longest + ":65535", longest.c_str(), 65535},
        {"h" + longest + ":1", nullptr, 0},
        {"db:0", nullptr, 0},
        {"db:65536", nullptr, 0},
        {"db:", nullptr, 0},
        {":22", nullptr, 0},
        {":", nullptr, 0},
        {"", nullptr, 0},
        {"db", nullptr, 0},
        {"db:22:23", nullptr, 0},
        {"[::1]:22", nullptr, 0},
        {"db :22", nullptr, 0},
        {"db: 22", nullptr, 0},
        {"db:+22", nullptr, 0},
        {"db..local:22", nullptr, 0},
        {"-db:22", nullptr, 0},
        {std::string("db\0:22", 6), nullptr, 0},
        {std::string("db:22\0", 6), nullptr, 0},
        {"db:22\n", nullptr, 0},
        {"d\xfc"
         "b:22",
         nullptr, 0},
    };
    for (const auto& c : cases) {
        // Sentinel values show that a refused parse writes neither the host nor the port.
        ryString host = "unchanged";
        int port = -1;
        // "db:0" is refused, so the combined form takes ports from 1; "db:0080" parses to 80 as in
        // the port table.
        EXPECT_EQ(c.host != nullptr, ryHostPort::ParseHostPort(Bytes(c.text), host, port))
            << c.text;
        EXPECT_STREQ(c.host ? c.host : "unchanged", host.GetText()) << c.text;
        EXPECT_EQ(c.host ? c.port : -1, port) << c.text;
    }
}

} // namespace
