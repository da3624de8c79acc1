// The tunnel classes as the two ends of a benchmark path (bench/tunnels.sh):
//   tunnel_peer server IP:UDP_PORT TARGET_HOST:PORT
//       a reliable-UDP tunnel server (UDTTunnelSrv) whose one allowed target, "bench:1", is
//       TARGET_HOST:PORT;
//   tunnel_peer client IP:UDP_PORT 127.0.0.1:TCP_PORT
//       a redirector (RedirectSrv) on TCP_PORT whose tunnels go to that server for "bench:1";
//   tunnel_peer tls-client HOST:TCP_PORT 127.0.0.1:LISTEN_PORT TARGET_HOST:PORT SSLDATA
//       FINGERPRINT
//       a redirector whose tunnels go over TLS through the remote server at HOST:TCP_PORT.
// The key comes from MORVANA_TUNNEL_KEY (Base64, as the remote server hands it out). Each
// prints "ready" once it carries traffic and runs until SIGTERM or SIGINT.

#include "RedirectSrv.h"
#include "TunnelKey.h"
#include "TunnelTargets.h"
#include "UDTTunnelSrv.h"
#include "ryException.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

int Usage() {
    fprintf(stderr, "usage: tunnel_peer server IP:UDP_PORT TARGET_HOST:PORT\n"
                    "       tunnel_peer client IP:UDP_PORT 127.0.0.1:TCP_PORT\n"
                    "       tunnel_peer tls-client HOST:TCP_PORT 127.0.0.1:LISTEN_PORT "
                    "TARGET_HOST:PORT SSLDATA FINGERPRINT\n"
                    "MORVANA_TUNNEL_KEY holds the key (Base64)\n");
    return 2;
}

bool Split(const char* text, std::string& host, int& port) {
    const char* colon = strrchr(text, ':');
    if (!colon)
        return false;
    host.assign(text, size_t(colon - text));
    port = atoi(colon + 1);
    return !host.empty() && port > 0 && port < 65536;
}

// Blocks the stop signals in every thread to come, then waits for one here.
void WaitForStop() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    int signal = 0;
    sigwait(&stop, &signal);
}

void BlockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

int Serve(const char* listen, const char* target, const TunnelKey& key) {
    std::string ip, targetHost;
    int port, targetPort;
    if (!Split(listen, ip, port) || !Split(target, targetHost, targetPort))
        return Usage();
    TunnelTargets targets;
    ryString error;
    if (!targets.Add(("bench:1=" + targetHost + ":" + std::to_string(targetPort)).c_str(), error)) {
        fprintf(stderr, "tunnel_peer: %s\n", error.GetText());
        return 1;
    }
    UDTTunnelSrv server;
    server.SetBindAddress(ip.c_str());
    server.SetPort(port);
    server.SetKey(key);
    server.SetTargets(targets);
    if (!server.Start() || !server.WaitUntilOpen(10000)) {
        fprintf(stderr, "tunnel_peer: cannot listen on %s\n", listen);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    WaitForStop();
    server.StopLoop();
    server.WaitForEnd(-1);
    return 0;
}

int Redirect(const char* server, const char* listen, const char* target, const TunnelKey& key,
             const char* sslData, const char* fingerprint) {
    std::string serverHost, listenHost, targetHost;
    int serverPort, listenPort, targetPort;
    if (!Split(server, serverHost, serverPort) || !Split(listen, listenHost, listenPort) ||
        !Split(target, targetHost, targetPort))
        return Usage();
    RedirectSrv redirector(listenPort, serverHost.c_str(), serverPort, targetHost.c_str(),
                           targetPort, key, sslData);
    redirector.SetServerVerification(fingerprint, "");
    if (!redirector.Start())
        return 1;
    printf("ready\n");
    fflush(stdout);
    WaitForStop();
    redirector.StopLoop();
    redirector.WaitForEnd(-1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* keyText = getenv("MORVANA_TUNNEL_KEY");
    if (argc < 2 || !keyText)
        return Usage();
    BlockStopSignals();
    std::optional<TunnelKey> madeKey;
    try {
        madeKey.emplace(ryString(keyText));
    } catch (const ryException& e) {
        fprintf(stderr, "tunnel_peer: MORVANA_TUNNEL_KEY: %s\n", e.GetErrorText().GetText());
        return 1;
    }
    const TunnelKey& key = *madeKey;
    std::string mode = argv[1];
    if (mode == "server" && argc == 4)
        return Serve(argv[2], argv[3], key);
    if (mode == "client" && argc == 4)
        return Redirect(argv[2], argv[3], "bench:1", key, "", "");
    if (mode == "tls-client" && argc == 7)
        return Redirect(argv[2], argv[3], argv[4], key, argv[5], argv[6]);
    return Usage();
}
