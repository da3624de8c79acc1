#pragma once
#include "TunnelCommandLine.h"

#include <cstdio>
#include <memory>

class ryJournal;
class CommandLog;
class RedirectSrv;
class ryHangupSignal;
class ryStopSignal;
class TunnelTargets;
class UDTTunnelClnt;
class UDTTunnelSrv;

// Runs what the command line asked for: a local port (redirector), one tunnel on standard
// input and output, or a tunnel server. The ports opened are announced as "port N" on
// output; failures raise ryException, which the caller reports. A tunnel server with a
// configuration file reads its allowed targets again on SIGHUP.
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
    // How the tunnel server's journal records name it.
    static constexpr const char* kJournalServer = "tunnel server";
    // The journal that --journal or the configuration names; null without one.
    std::unique_ptr<ryJournal> OpenJournal();
    // Waits for a signal: true for SIGHUP (hangup may be null: none is awaited), false for a
    // stop signal.
    static bool WaitForSignal(const ryStopSignal& stop, ryHangupSignal* hangup);
    // Reads the configuration file again and hands its allowed targets to server; a file that
    // cannot be read leaves everything as it is. Each outcome is logged in one line.
    void Reload(UDTTunnelSrv& server);
    // The table of entries; raises naming a malformed entry.
    static TunnelTargets Targets(const std::vector<std::string>& entries);
    void AnnouncePort(int port);

    TunnelCommandLine::Settings mSettings;
    FILE* mOutput;
    CommandLog& mLog;
};
