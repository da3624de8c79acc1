#pragma once
#include "TunnelCommandLine.h"

#include <cstdio>
#include <memory>

class CommandLog;
class RedirectSrv;
class UDTTunnelClnt;

// Runs what the command line asked for: a local port (redirector), one tunnel on standard
// input and output, or a tunnel server. The ports opened are announced as "port N" on
// output; failures raise ryException, which the caller reports.
// Threads: the main thread; the tunnel classes run their own.
class TunnelCommand {
public:
    // The longest wait for the tunnel server's socket to open.
    static constexpr int kOpenWaitMs = 10000;

    // output: where "port N" goes (standard output for the program); log: the program's log,
    // held back while the tunnel server starts.
    TunnelCommand(const TunnelCommandLine::Settings& settings, FILE* output, CommandLog& log);

    // The exit status: 0 after a normal end or a stop signal, 1 when the relay of --stdio
    // was cut short.
    int Run();

private:
    int RunListen();
    // The listening redirector; raises naming the port when it cannot listen.
    std::unique_ptr<RedirectSrv> OpenRedirector();
    int RunStdio();
    // Opens the tunnel; raises naming the server and target when it cannot.
    void ConnectTunnel(UDTTunnelClnt& tunnel);
    int RunServe();
    void AnnouncePort(int port);

    TunnelCommandLine::Settings mSettings;
    FILE* mOutput;
    CommandLog& mLog;
};
