/*
 * Tests TunnelTargets, the allow-list that maps a requested host:port to the address actually
 * dialled. Add parses a list whose entries are separated by commas, semicolons, spaces or tabs,
 * each either host:port or host:port=host:port. Resolve answers only for the left side of an
 * entry, matching the host without regard to case, and writes neither output when it refuses.
 * SplitTarget is the static parser for a single host:port, and the tests pin its limits on host
 * length, characters and port range, along with how Add names and stops at the first malformed or
 * repeated entry.
 */
#include "TunnelTargets.h"

#include "ryHostPort.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// An installation's table as the demo configures it: mapped addresses, one reached as named,
// separators of every kind.
const char* const kTable = "localhost:22=127.0.0.1:22022, 127.0.0.1:1799;"
                           "LOCALHOST:80=127.0.0.1:28080\tdb.local:5432";

// Each case gives the host and port Resolve must return, or a null host for a refusal;
// "localhost:022" shows that leading zeros in the port are accepted, while a space, a newline or
// an extra colon anywhere is not.
TEST(TunnelTargets, ResolvesExactlyTheListedTargets) {
    TunnelTargets targets;
    ryString error;
    ASSERT_TRUE(targets.Add(kTable, error)) << error.GetText();
    struct Case {
        const char* target;
        const char* host; // null: refused
        int port;
    } cases[] = {
        {"localhost:22", "127.0.0.1", 22022},
        {"LocalHost:22", "127.0.0.1", 22022},
        {"127.0.0.1:1799", "127.0.0.1", 1799},
        {"localhost:80", "127.0.0.1", 28080},
        {"db.local:5432", "db.local", 5432},
        {"DB.LOCAL:5432", "db.local", 5432},
        // The mapped side is no entry of its own: the table is not an open proxy.
        {"127.0.0.1:22022", nullptr, 0},
        {"127.0.0.1:28080", nullptr, 0},
        {"localhost:23", nullptr, 0},
        {"otherhost:22", nullptr, 0},
        {"127.0.0.2:1799", nullptr, 0},
        {"localhost:022", "127.0.0.1", 22022},
        {"localhost :22", nullptr, 0},
        {"localhost:22 ", nullptr, 0},
        {"localhost:22\n", nullptr, 0},
        {"localhost:22:22", nullptr, 0},
        {"localhost", nullptr, 0},
        {"localhost:", nullptr, 0},
        {":22", nullptr, 0},
        {"", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string where = c.target ? c.target : "(null)";
        // Both outputs start at sentinels, so the checks also prove that a refused lookup leaves
        // them unchanged.
        ryString host = "unchanged";
        int port = -1;
        bool allowed = targets.Resolve(c.target, host, port);
        EXPECT_EQ(c.host != nullptr, allowed) << where;
        EXPECT_STREQ(c.host ? c.host : "unchanged", host.GetText()) << where;
        EXPECT_EQ(c.host ? c.port : -1, port) << where;
    }
}

TEST(TunnelTargets, SplitTargetAcceptsOnlyHostAndPortInRange) {
    // A host of exactly kMaxHostLength characters is accepted, and one character more is refused.
    const std::string longHost(ryHostPort::kMaxHostLength, 'h');
    struct Case {
        std::string text;
        const char* host; // null: refused
        int port;
    } cases[] = {
        {"localhost:22", "localhost", 22},
        {"a:1", "a", 1},
        {"a:65535", "a", 65535},
        {longHost + ":65535", longHost.c_str(), 65535},
        {"h" + longHost + ":65535", nullptr, 0},
        {"a:0", nullptr, 0},
        {"a:65536", nullptr, 0},
        {"a:99999999999", nullptr, 0},
        {"a:22x", nullptr, 0},
        {"a:", nullptr, 0},
        {"a:-1", nullptr, 0},
        {"a:+22", nullptr, 0},
        {"a: 22", nullptr, 0},
        {"a:0022", "a", 22},
        {std::string(TunnelTargets::kMaxTargetLength, 'h') + ":1", nullptr, 0},
        {"h\xe4user:22", nullptr, 0},
        {"a..b:22", nullptr, 0},
        {"a:b:22", nullptr, 0},
        {"[::1]:22", nullptr, 0},
        {"a b:22", nullptr, 0},
        {"a\tb:22", nullptr, 0},
        {"\x01"
         "a:22",
         nullptr, 0},
        {"a\x7f:22", nullptr, 0},
        {":22", nullptr, 0},
        {"22", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        ryString host;
        int port = 0;
        EXPECT_EQ(c.host != nullptr, TunnelTargets::SplitTarget(c.text.c_str(), host, port))
            << c.text;
        // Host and port are only compared for accepted texts, since a refusal promises nothing
        // about them.
        if (!c.host)
            continue;
        EXPECT_STREQ(c.host, host.GetText()) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
}

// The error text must quote the whole offending entry; a left side repeated with different case is
// reported as given a "second time".
TEST(TunnelTargets, MalformedEntriesAreNamedAndStopTheList) {
    struct Case {
        const char* list;
        const char* named; // expected in the error text
    } cases[] = {
        {"localhost:22=", "'localhost:22='"},
        {"=127.0.0.1:22", "'=127.0.0.1:22'"},
        {"localhost:0", "'localhost:0'"},
        {"localhost:22=127.0.0.1:70000", "'localhost:22=127.0.0.1:70000'"},
        {"localhost:22==127.0.0.1:22", "'localhost:22==127.0.0.1:22'"},
        {"localhost:22=127.0.0.1:22=x:1", "'localhost:22=127.0.0.1:22=x:1'"},
        {"localhost", "'localhost'"},
        {"localhost:22x", "'localhost:22x'"},
        {"a:1, localhost:22=127.0.0.1:1 LOCALHOST:22=127.0.0.1:2", "second time"},
    };
    for (const Case& c : cases) {
        TunnelTargets targets;
        ryString error;
        EXPECT_FALSE(targets.Add(c.list, error)) << c.list;
        EXPECT_NE(-1, error.Find(c.named)) << c.list << ": " << error.GetText();
    }
    // The entries before the bad one stay; those after it are not read.
    TunnelTargets targets;
    ryString error;
    EXPECT_FALSE(targets.Add("a:1, b:x, c:3", error));
    ryString host;
    int port = 0;
    EXPECT_TRUE(targets.Resolve("a:1", host, port));
    EXPECT_FALSE(targets.Resolve("c:3", host, port));
}

TEST(TunnelTargets, AListOfSeparatorsAllowsNothing) {
    // A null, empty or separator-only list succeeds and leaves the table empty, so every lookup is
    // refused.
    for (const char* list : {"", " ", ", ;\t,", static_cast<const char*>(nullptr)}) {
        TunnelTargets targets;
        ryString error;
        EXPECT_TRUE(targets.Add(list, error)) << error.GetText();
        EXPECT_TRUE(targets.IsEmpty());
        ryString host;
        int port = 0;
        EXPECT_FALSE(targets.Resolve("localhost:22", host, port));
    }
    TunnelTargets targets;
    ryString error;
    // The spaces around a single entry count as separators, not as part of it.
    ASSERT_TRUE(targets.Add(" a:1 ", error));
    EXPECT_FALSE(targets.IsEmpty());
}

} // namespace
