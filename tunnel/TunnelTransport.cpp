/*
 * Chooses TLS when the marker is "Z" or names this use ("K" installation, "V" desktop).
 */
#include "TunnelTransport.h"

TunnelTransport TunnelTransportFor(const ryString& marker, TunnelUse use) {
    bool both = marker == "Z";
    bool tls = use == TunnelUse::kInstallation ? both || marker == "K" : both || marker == "V";
    return tls ? TunnelTransport::kTls : TunnelTransport::kReliableUdp;
}
