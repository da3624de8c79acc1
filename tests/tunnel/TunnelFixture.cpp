/*
 * Builds the shared pieces of the tunnel tests: one test key in both Base64 and raw form, a tunnel
 * server and a redirector on loopback that are each started before being returned, and a service
 * that answers late. StartTunnelServer fills a target table, key, bind address, port and optional
 * log, lets the caller's prepare step adjust the server, then starts it and waits for it to open.
 */
#include "TunnelFixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunneltest {

// 32 bytes of a test key.
const char kKeyBase64[] = "q8Kf0Jw3YQnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s=";

ryString RawKey() {
    ryString raw;
    raw.DecodeBase64(kKeyBase64);
    return raw;
}

TunnelKey Key() {
    return TunnelKey(ryString(kKeyBase64));
}

std::unique_ptr<UDTTunnelSrv> StartTunnelServer(const std::string& targets, ryLog* log, int port,
                                                const std::function<void(UDTTunnelSrv&)>& prepare) {
    auto server = std::make_unique<UDTTunnelSrv>();
    TunnelTargets table;
    ryString error;
    // A bad targets string only fails the expectation; the server is still set up and started with
    // whatever the table holds.
    EXPECT_TRUE(table.Add(targets.c_str(), error)) << error.GetText();
    server->SetTargets(table);
    server->SetKey(Key());
    server->SetBindAddress("127.0.0.1");
    server->SetPort(port);
    if (log)
        server->SetLog(log);
    // prepare runs after every default above, so it can override the key, port or log and add
    // settings such as linger or a journal.
    if (prepare)
        prepare(*server);
    server->Start();
    EXPECT_TRUE(server->WaitUntilOpen(kPatienceMs));
    return server;
}

void AnswerLate(int fd) {
    std::string request;
    char c = 0;
    // Reading stops after the newline, which is kept in request, or at end of input or a failed
    // read; a request of "hello\n" gets the answer "answer to hello\n".
    while (c != '\n' && read(fd, &c, 1) == 1)
        request += c;
    // Half a second is long enough for the client to have shut down writing before the answer is
    // sent.
    usleep(500 * 1000);
    std::string answer = "answer to " + request;
    SendAll(fd, answer.data(), answer.size());
}

std::unique_ptr<RedirectSrv> StartRedirector(int serverPort, const char* targetHost,
                                             int targetPort) {
    auto redirector = std::make_unique<RedirectSrv>(0, "127.0.0.1", serverPort, targetHost,
                                                    targetPort, Key(), ryString());
    redirector->Start();
    return redirector;
}

} // namespace tunneltest

namespace {

// MORVANA_TUNNEL_LOG=1 shows the tunnels' own log lines (level 1) while a test runs.
const bool sVerbose = [] {
    // The initializer runs during static initialization, so the mask is set before any test
    // starts.
    if (getenv("MORVANA_TUNNEL_LOG"))
        ryLog::GetDefault()->SetMask(1);
    return true;
}();

} // namespace
