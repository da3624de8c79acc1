#pragma once
#include "ryString.h"

// How a tunnel travels between the support person's program and an installation's tunnel
// server: reliable UDP with the installation's key, or TLS through the remote server.
enum class TunnelTransport { kReliableUdp, kTls };

// Which tunnels of an installation: its own (the main register's and the tools'), or those to
// a login's desktop opened while connected to it.
enum class TunnelUse { kInstallation, kLoginDesktop };

// The one rule for the marker the remote server keeps per installation ("Ssl" in its
// configuration, the "ssls" list of its replies): "K" puts the installation's tunnels on TLS,
// "V" the tunnels to logins' desktops, "Z" both; "N", empty or anything else leaves them on
// reliable UDP. The remote server and the dialog both decide with this alone.
// Threads: stateless; any thread.
TunnelTransport TunnelTransportFor(const ryString& marker, TunnelUse use);
