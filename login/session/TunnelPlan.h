#pragma once
#include "ryMessage.h"
#include "ryString.h"
#include "ryWellKnownPorts.h"

// Where one tool's tunnel goes, worked out from the dialog's request and the remote server's
// reply: over TLS to the remote server itself (with the installation or login as SSL data), or
// over reliable UDP to the installation's tunnel server; and which service at the installation
// it reaches. Pure: no sockets. Ports and hosts that come from the dialog or the server are
// checked here (a port 1-65535, a host name or address that cannot pass for an option), before
// they reach a redirector or a command line; a bad one raises an ryException with a clear text.
class TunnelPlan {
public:
    enum class Tool { kLoginDesktop, kMainRegister, kSsh, kFileCopy, kBrowser, kRemoteAdmin };

    // The port of the remote administration program's tunnel server, and its target.
    static constexpr int kRemoteAdminPort = ryWellKnownPorts::kRemoteAdminTunnel;
    static constexpr int kDatabasePort = ryWellKnownPorts::kDatabase;
    static constexpr int kSshPort = 22;
    // The login's desktop: VNC display 10.
    static constexpr int kLoginDesktopPort = ryWellKnownPorts::kVncBase + 10;

    // connectionHost/Port: the worker's connection to the remote server; defaultHost: the
    // remote server's configured host (the remote administration program's tunnel server).
    static TunnelPlan Make(Tool tool, const ryMessage& request, const ryMessage& reply,
                           const ryString& connectionHost, int connectionPort,
                           const ryString& defaultHost);

    // A port text as a number from 1 to 65535 (ryHostPort::ParsePort); raises naming what
    // it is otherwise.
    static int CheckPort(const ryString& text, const char* what);
    // A host name or IPv4 address (ryHostPort::IsHost); raises naming what it is otherwise.
    static const ryString& CheckHost(const ryString& host, const char* what);

    bool ssl = false;
    ryString serverHost;
    int serverPort = 0;
    ryString targetHost;
    int targetPort = 0;
    ryString key;
    ryString sslData;
};
