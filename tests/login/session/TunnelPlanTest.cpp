// Where each tool's tunnel goes, from the dialog's request and the server's reply; and the tool
// command lines made from their templates.

#include "TunnelPlan.h"

#include "ToolCommand.h"
#include "ryException.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tool = TunnelPlan::Tool;

// Fields are set in the order listed.
ryMessage Message(const char* name, std::vector<std::pair<const char*, const char*>> fields) {
    ryMessage message{ryString(name)};
    for (const auto& field : fields)
        message.SetField(field.first, field.second);
    return message;
}

// The installation's request as the dialog sends it.
ryMessage Request(const char* useSsl) {
    // Only use_ssl varies; the other fields give each tool's target and the installation and login
    // ids.
    return Message("startvpn", {{"instid", "1004"},
                                {"tunnelsrv", "127.0.0.3"},
                                {"mastersrv", "192.168.0.10"},
                                {"masterport", "1799"},
                                {"key", "installation-key"},
                                {"use_ssl", useSsl},
                                {"host", "intranet"},
                                {"port", "8080"},
                                {"loginid", "7"}});
}

// The server's answer: whether it chose TLS, the UDP port and the key it issued.
ryMessage Reply(const char* ssl) {
    return Message("startvpn", {{"ssl_response", ssl}, {"port", "2004"}, {"key", "issued-key"}});
}

// Flattens a plan into one line, so a whole case compares in one EXPECT and a mismatch prints both
// sides.
std::string Describe(const TunnelPlan& plan) {
    return std::string(plan.ssl ? "tls " : "udp ") + plan.serverHost.GetText() + ":" +
           std::to_string(plan.serverPort) + " -> " + plan.targetHost.GetText() + ":" +
           std::to_string(plan.targetPort) + " key " + plan.key.GetText() + " data '" +
           plan.sslData.GetText() + "'";
}

TEST(TunnelPlan, EachToolGoesWhereItsRequestAndTheServersReplySay) {
    struct Case {
        Tool tool;
        const char* useSsl;
        const char* sslResponse;
        std::string plan;
    } cases[] = {
        {Tool::kMainRegister, "J", "1",
         "tls remote.example:2002 -> 192.168.0.10:1799 key issued-key data '1004'"},
        {Tool::kMainRegister, "J", "0",
         "udp 127.0.0.3:2004 -> 192.168.0.10:1799 key installation-key data ''"},
        {Tool::kSsh, "N", "0", "udp 127.0.0.3:2004 -> localhost:22 key installation-key data ''"},
        {Tool::kFileCopy, "J", "1",
         "tls remote.example:2002 -> localhost:22 key issued-key data '1004'"},
        {Tool::kBrowser, "N", "0",
         "udp 127.0.0.3:2004 -> intranet:8080 key installation-key data ''"},
        // The login's desktop: the request's choice decides, the reply's key always counts.
        {Tool::kLoginDesktop, "J", "0",
         "tls remote.example:2002 -> localhost:5910 key issued-key data 'L7'"},
        {Tool::kLoginDesktop, "N", "1",
         "udp 127.0.0.3:2004 -> localhost:5910 key issued-key data ''"},
        // The remote administration program: its own server, always reliable UDP.
        {Tool::kRemoteAdmin, "J", "1",
         "udp remote.example:2004 -> localhost:5432 key installation-key data ''"},
    };
    for (const Case& c : cases) {
        TunnelPlan plan = TunnelPlan::Make(c.tool, Request(c.useSsl), Reply(c.sslResponse),
                                           "remote.example", 2002, "remote.example");
        // Cases have no names, so the tool number and both flags identify a failure.
        EXPECT_EQ(c.plan, Describe(plan)) << int(c.tool) << " " << c.useSsl << c.sslResponse;
    }
}

TEST(TunnelPlan, PortsAndHostsFromOutsideAreCheckedBeforeUse) {
    // Each case spoils one field of an otherwise good request or reply. The values are zero, above
    // 65535, trailing non-digits, empty, negative, a leading dash, a space or a semicolon.
    struct Case {
        Tool tool;
        const char* field;
        const char* value;
        bool inReply;
    } bad[] = {
        {Tool::kSsh, "port", "0", true},
        {Tool::kSsh, "port", "65536", true},
        {Tool::kSsh, "port", "22x", true},
        {Tool::kSsh, "port", "", true},
        {Tool::kSsh, "tunnelsrv", "-oProxyCommand=evil", false},
        {Tool::kSsh, "tunnelsrv", "host name", false},
        {Tool::kMainRegister, "masterport", "-1", false},
        {Tool::kMainRegister, "mastersrv", "a;b", false},
        {Tool::kBrowser, "host", "--help", false},
        {Tool::kBrowser, "port", "99999", false},
    };
    for (const auto& c : bad) {
        ryMessage request = Request("N");
        ryMessage reply = Reply("0");
        (c.inReply ? reply : request).SetField(c.field, c.value);
        EXPECT_THROW(TunnelPlan::Make(c.tool, request, reply, "remote.example", 2002, "r"),
                     ryException)
            << c.field << "=" << c.value;
    }
}

TEST(ToolCommand, TemplatesTakeThePortHostAndInstallationAndNothingElse) {
    // %d takes the port, %s the host and %i the installation id.
    EXPECT_STREQ("x-terminal-emulator -e ssh -p 40001 -o HostKeyAlias=morvana-1004 root@localhost",
                 ToolCommand::Expand("x-terminal-emulator -e ssh -p %d -o "
                                     "HostKeyAlias=morvana-%i root@%s",
                                     40001, "localhost", "1004")
                     .GetText());
    // The viewer's display form: local port 60000 is display 54100.
    EXPECT_STREQ("vncviewer localhost:54100",
                 ToolCommand::Expand("vncviewer %s:%D", 60000, "localhost", "").GetText());
    // %% yields a single percent sign.
    EXPECT_STREQ(
        "xdg-open http://localhost:8080/ 100%",
        ToolCommand::Expand("xdg-open http://%s:%d/ 100%%", 8080, "localhost", "").GetText());
    // Rejected patterns: unknown conversions, a lone trailing %, an empty pattern, and %D below
    // display 0. As 60000 gives 54100, %D is the port minus 5900, so port 5899 would be -1.
    struct Case {
        const char* pattern;
        int port;
        const char* host;
        const char* id;
    } bad[] = {
        {"ssh -p %d", 0, "localhost", "1"},
        {"ssh -p %d", 70000, "localhost", "1"},
        {"ssh %s", 22, "-oProxyCommand=x", "1"},
        {"ssh %s", 22, "a b", "1"},
        {"ssh %i", 22, "localhost", "1 2"},
        {"ssh %x", 22, "localhost", "1"},
        {"ssh %", 22, "localhost", "1"},
        {"", 22, "localhost", "1"},
        {"vncviewer %s:%D", 5899, "localhost", ""},
    };
    // Each bad case must throw instead of returning a command line.
    for (const Case& c : bad)
        EXPECT_THROW(ToolCommand::Expand(c.pattern, c.port, c.host, c.id), ryException)
            << c.pattern << " " << c.port << " " << c.host << " " << c.id;
}

} // namespace
