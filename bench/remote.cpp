// Round trips with the demo remote server over TLS: logins (each checks a salted password
// hash) and list requests on one connection, and the cost of a new TLS connection.
#include "BenchPeer.h"
#include "ryException.h"
#include "ryMessage.h"
#include "rySockClnt.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Seconds on the monotonic clock, so differences between two calls are not thrown off when the
// wall clock is set.
double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Writes the request framed by a form feed and waits up to 10000 for one reply framed the same
// way. A failed read, or a reply named other than expect, throws ryException, which ends the whole
// run through the catch in main.
void Exchange(rySockClnt& socket, const ryMessage& request, const char* expect) {
    socket.WriteMessage(request, "\f");
    ryMessage reply;
    if (!socket.ReadMessage(reply, "\f", 10000) || !reply.IsNamed(expect))
        throw ryException(-1, "no reply", expect);
}

// Requests per second of count exchanges on one connection.
double Rate(rySockClnt& socket, const ryMessage& request, const char* expect, int count) {
    double start = Now();
    for (int i = 0; i < count; ++i)
        Exchange(socket, request, expect);
    // Each of the count exchanges is a full write and read, so the rate is whole round trips; for
    // example, 50 logins in 2 s give 25 per second.
    return count / (Now() - start);
}

} // namespace

int main() {
    char pattern[] = "/tmp/morvana-bench-remote-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, which is why pattern is a writable array
    // and not a string literal.
    std::string dir = mkdtemp(pattern);
    // The hash comes from the server binary itself, so the PasswordHash in the config matches the
    // password sent at login below.
    std::string hash = BenchPeer::Run(MORVANA_REMOTESERVER, "--hash-password", "support-bench");
    std::string config = dir + "/remoteserver.ini";
    // Port = 0 leaves the choice of port to the server, and the socket later reads it back through
    // server.Port().
    std::ofstream(config) << "[Server]\nBindAddress = 127.0.0.1\nPort = 0\nDataFolder = data\n"
                             "FilesFolder = files\nIdleSeconds = 600\n[Lockout]\nLockSeconds = 0\n"
                             "[User.support]\nAdmin = J\nPasswordHash = "
                          << hash
                          << "\n[Installation.1001]\nDesc = Filiale Nord\nState = now-30\n"
                             "[Installation.1002]\nDesc = Filiale Sued\n";
    int status = 0;
    {
        // The server lives only in this block, so its lifetime ends before the temporary folder is
        // removed.
        BenchPeer server(MORVANA_REMOTESERVER, config);
        try {
            if (!server.IsRunning())
                throw ryException(-1, "the remote server did not start", "bench");
            rySockClnt socket("127.0.0.1", server.Port());
            // The TLS connection is checked against the fingerprint the running server reports.
            socket.UseSSL(server.Fingerprint().c_str(), "");
            socket.Open(0);

            ryMessage login(ryString("login"));
            login.SetField("user", "support");
            login.SetField("pwd", "support-bench");
            printf("login round trips over TLS (PBKDF2-SHA256, 100,000 iterations each): "
                   "%.1f per second\n",
                   Rate(socket, login, "login", 50));
            printf("getinstallations round trips over TLS on one connection: %.0f per second\n",
                   Rate(socket, ryMessage(ryString("getinstallations")), "getinstallations", 2000));
            socket.Close();

            // Each iteration builds and opens a new socket, so the time includes connecting, the
            // TLS handshake and one request; "foo" must be answered by a message named "error", or
            // Exchange throws.
            constexpr int kConnections = 200;
            double start = Now();
            for (int i = 0; i < kConnections; ++i) {
                rySockClnt fresh("127.0.0.1", server.Port());
                fresh.UseSSL(server.Fingerprint().c_str(), "");
                fresh.Open(0);
                Exchange(fresh, ryMessage(ryString("foo")), "error");
            }
            printf("new TLS connection with one request: %.2f ms each\n",
                   (Now() - start) * 1000 / kConnections);
        } catch (const ryException& e) {
            fprintf(stderr, "%s\n", e.GetText().GetText());
            status = 1;
        }
    }
    // Removes the folder whether or not the run failed; status is 1 only after a caught
    // ryException.
    std::system(("rm -rf '" + dir + "'").c_str());
    return status;
}
