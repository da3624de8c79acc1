/*
 * Works out each tool's tunnel from the dialog's request and the server's reply. It also holds the
 * port and host checks that ToolCommand uses. Make settles three things in order: first the tunnel
 * server, then the target service, then the key and SSL data. The tunnel server is fixed for
 * remote administration, the worker's connection for TLS, and the request's tunnel server
 * otherwise. Each check raises with a German text naming the bad value.
 */
#include "TunnelPlan.h"

#include "ryException.h"
#include "ryHostPort.h"

namespace {

// Shared by CheckPort and CheckHost, so their errors name Make even when ToolCommand calls them.
const char* const kWhere = "TunnelPlan::Make";

} // namespace

int TunnelPlan::CheckPort(const ryString& text, const char* what) {
    int port = 0;
    if (!ryHostPort::ParsePort(text, port)) {
        ryString message;
        // %.20s caps the quoted text at 20 characters, so an overlong field cannot swell the
        // message.
        message.Format("Ung\xfcltiger Port f\xfcr %s: '%.20s'", what, text.GetText());
        ThrowException(-1, message.GetText(), kWhere);
    }
    return port;
}

// Returns its argument, so a checked value can be assigned in one expression.
const ryString& TunnelPlan::CheckHost(const ryString& host, const char* what) {
    if (!ryHostPort::IsHost(host)) {
        ryString message;
        message.Format("Ung\xfcltiger Rechnername f\xfcr %s: '%.40s'", what, host.GetText());
        ThrowException(-1, message.GetText(), kWhere);
    }
    return host;
}

TunnelPlan TunnelPlan::Make(Tool tool, const ryMessage& request, const ryMessage& reply,
                            const ryString& connectionHost, int connectionPort,
                            const ryString& defaultHost) {
    TunnelPlan plan;
    // Remote administration returns here with ssl left false and sslData empty.
    if (tool == Tool::kRemoteAdmin) {
        // Always its own tunnel server, over reliable UDP, with the key of the login.
        plan.serverHost = CheckHost(defaultHost, "den Server");
        plan.serverPort = kRemoteAdminPort;
        plan.targetHost = "localhost";
        plan.targetPort = kDatabasePort;
        plan.key = request.GetField("key");
        return plan;
    }
    // The login's desktop takes TLS from the request ("J"), every other tool from the reply ("1");
    // any other value means reliable UDP.
    plan.ssl = tool == Tool::kLoginDesktop ? request.GetField("use_ssl") == "J"
                                           : reply.GetField("ssl_response") == "1";
    if (plan.ssl) {
        // These come from the caller, not from the messages, and are not checked here.
        plan.serverHost = connectionHost;
        plan.serverPort = connectionPort;
    } else {
        plan.serverHost = CheckHost(request.GetField("tunnelsrv"), "den Tunnelserver");
        plan.serverPort = CheckPort(reply.GetField("port"), "den Tunnelserver");
    }
    switch (tool) {
    case Tool::kLoginDesktop:
        plan.targetHost = "localhost";
        plan.targetPort = kLoginDesktopPort;
        break;
    case Tool::kMainRegister:
        plan.targetHost = CheckHost(request.GetField("mastersrv"), "die Hauptkasse");
        plan.targetPort = CheckPort(request.GetField("masterport"), "die Hauptkasse");
        break;
    case Tool::kSsh:
    case Tool::kFileCopy:
        plan.targetHost = "localhost";
        plan.targetPort = kSshPort;
        break;
    // Any tool not named above, the browser among them, takes its target from the request's host
    // and port.
    default:
        plan.targetHost = CheckHost(request.GetField("host"), "den Browser");
        plan.targetPort = CheckPort(request.GetField("port"), "den Browser");
        break;
    }
    // The login's desktop is reached with the key the server confirmed; a tool over TLS with
    // the key issued for it; a tool over reliable UDP with the installation's own key.
    bool replyKey = tool == Tool::kLoginDesktop || plan.ssl;
    plan.key = replyKey ? reply.GetField("key") : request.GetField("key");
    // For example, a login id "42" gives the SSL data "L42". A UDP tunnel leaves sslData empty.
    if (plan.ssl && tool == Tool::kLoginDesktop)
        plan.sslData.Format("L%s", request.GetField("loginid").GetText());
    else if (plan.ssl)
        plan.sslData = request.GetField("instid");
    return plan;
}
