#include "TunnelTransport.h"

#include <gtest/gtest.h>

namespace {

// Every marker the remote server's configuration takes, and some it does not, for both kinds
// of tunnel: TLS only where the marker names that kind.
TEST(TunnelTransport, TheMarkerPutsOnlyTheTunnelsItNamesOnTls) {
    constexpr TunnelTransport kUdp = TunnelTransport::kReliableUdp;
    constexpr TunnelTransport kTls = TunnelTransport::kTls;
    const struct {
        const char* marker;
        TunnelTransport installation;
        TunnelTransport loginDesktop;
    } cases[] = {
        {"", kUdp, kUdp},   {"N", kUdp, kUdp}, {"K", kTls, kUdp}, {"V", kUdp, kTls},
        {"Z", kTls, kTls},  {"k", kUdp, kUdp}, {"z", kUdp, kUdp}, {"KV", kUdp, kUdp},
        {"Z ", kUdp, kUdp}, {"J", kUdp, kUdp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("marker '") + c.marker + "'");
        EXPECT_EQ(TunnelTransportFor(ryString(c.marker), TunnelUse::kInstallation), c.installation);
        EXPECT_EQ(TunnelTransportFor(ryString(c.marker), TunnelUse::kLoginDesktop), c.loginDesktop);
    }
}

} // namespace
