/*
 * Dispatches on the parsed mode to a local port, a relay of standard input and output, or a tunnel
 * server; each runner creates its stop signal first, then configures, starts and waits on a tunnel
 * object. Failures to open the local port or to connect are raised again naming the ports and
 * hosts, keeping the library's code. The server holds the log while it starts and then reloads its
 * targets on each SIGHUP until a stop.
 */
#include "TunnelCommand.h"

#include "CommandLog.h"
#include "RedirectSrv.h"
#include "TunnelServiceConfig.h"
#include "TunnelServiceFiles.h"
#include "TunnelTargets.h"
#include "UDTTunnelClnt.h"
#include "UDTTunnelSrv.h"
#include "ryException.h"
#include "ryHangupSignal.h"
#include "ryJournal.h"
#include "ryStopSignal.h"
#include "ryVersion.h"

#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// The length goes along with the data, so nothing depends on a terminating zero.
ryString Bytes(const std::string& text) {
    ryString bytes;
    bytes.Assign(text.data(), int32_t(text.size()));
    return bytes;
}

} // namespace

TunnelCommand::TunnelCommand(const TunnelCommandLine::Settings& settings, FILE* output,
                             CommandLog& log)
    : mSettings(settings), mOutput(output), mLog(log) {}

int TunnelCommand::Run() {
    switch (mSettings.mode) {
    case TunnelCommandLine::Mode::kStdio:
        return RunStdio();
    case TunnelCommandLine::Mode::kServe:
        return RunServe();
    case TunnelCommandLine::Mode::kListen:
        return RunListen();
    case TunnelCommandLine::Mode::kVersion:
        fprintf(mOutput, "%s\n", kProgramVersion);
        return 0;
    case TunnelCommandLine::Mode::kHelp:
        break;
    }
    fputs(TunnelCommandLine::Usage(), mOutput);
    return 0;
}

void TunnelCommand::AnnouncePort(int port) {
    // Scripts read this line to learn the port: it must not wait in a buffer.
    fprintf(mOutput, "port %d\n", port);
    fflush(mOutput);
}

std::unique_ptr<RedirectSrv> TunnelCommand::OpenRedirector() {
    try {
        return std::make_unique<RedirectSrv>(mSettings.listenPort, mSettings.serverHost.c_str(),
                                             mSettings.serverPort, mSettings.targetHost.c_str(),
                                             mSettings.targetPort, *mSettings.key,
                                             Bytes(mSettings.sslData));
    } catch (const ryException& e) {
        ryString text;
        text.Format("cannot open local port %d on 127.0.0.1: %s", mSettings.listenPort,
                    e.GetErrorText().GetText());
        ThrowException(e.GetCode(), text.GetText(), "TunnelCommand");
    }
}

// The port is announced only after Start returns; after the stop, the loop is asked to end and
// then waited for.
int TunnelCommand::RunListen() {
    ryStopSignal stop;
    std::unique_ptr<RedirectSrv> redirector = OpenRedirector();
    redirector->SetServerVerification(Bytes(mSettings.fingerprint), Bytes(mSettings.caFile));
    redirector->SetLinger(mSettings.lingerMs);
    redirector->Start();
    AnnouncePort(redirector->GetPort());
    stop.Wait();
    redirector->StopLoop();
    redirector->WaitForEnd(-1);
    return 0;
}

// e.g. server tunnel.example:4000 and target localhost:22 give "no tunnel through
// tunnel.example:4000 to localhost:22: " and the library's text, keeping its code.
void TunnelCommand::ConnectTunnel(UDTTunnelClnt& tunnel) {
    try {
        tunnel.ConnectTunnel(mSettings.serverHost.c_str(), mSettings.serverPort,
                             mSettings.targetHost.c_str(), mSettings.targetPort, *mSettings.key,
                             Bytes(mSettings.sslData));
    } catch (const ryException& e) {
        ryString text;
        text.Format("no tunnel through %s:%d to %s:%d: %s", mSettings.serverHost.c_str(),
                    mSettings.serverPort, mSettings.targetHost.c_str(), mSettings.targetPort,
                    e.GetErrorText().GetText());
        ThrowException(e.GetCode(), text.GetText(), "TunnelCommand");
    }
}

// The tunnel is configured and connected before the standard descriptors are attached and it
// starts; its outcome then decides: a closed output raises, a normal end with unsent input raises
// with the count, otherwise a normal end gives 0 and anything else 1.
int TunnelCommand::RunStdio() {
    ryStopSignal stop;
    UDTTunnelClnt tunnel(nullptr);
    tunnel.SetServerVerification(Bytes(mSettings.fingerprint), Bytes(mSettings.caFile));
    tunnel.SetLinger(mSettings.lingerMs);
    // A stop signal ends a connect that waits for an unanswering server, and the relay.
    tunnel.SetCancelDescriptor(stop.GetDescriptor());
    ConnectTunnel(tunnel);
    tunnel.AttachStdio(STDIN_FILENO, STDOUT_FILENO);
    tunnel.Start();
    tunnel.WaitForEnd(-1);
    UDTTunnelClnt::Outcome outcome = tunnel.GetOutcome();
    // Tested before the dropped count, so a closed output is what gets reported even when input
    // was also lost.
    if (outcome == UDTTunnelClnt::Outcome::kLocalClosed)
        ThrowException(-1, "standard output closed before the tunnel ended", "TunnelCommand");
    // The service ended the tunnel before all of the input reached it.
    int64_t dropped = tunnel.GetDroppedBytes();
    // e.g. 512 bytes still unsent give "the tunnel ended before 512 byte(s) of input reached the
    // service"; other outcomes return 1 without this message.
    if (outcome == UDTTunnelClnt::Outcome::kEnded && dropped > 0) {
        ryString text;
        text.Format("the tunnel ended before %lld byte(s) of input reached the service",
                    (long long)dropped);
        ThrowException(-1, text.GetText(), "TunnelCommand");
    }
    return outcome == UDTTunnelClnt::Outcome::kEnded ? 0 : 1;
}

// Stops at the first entry that Add rejects and raises with the error text Add filled in; an empty
// list gives an empty table.
TunnelTargets TunnelCommand::Targets(const std::vector<std::string>& entries) {
    TunnelTargets targets;
    ryString error;
    for (const std::string& entry : entries)
        if (!targets.Add(entry.c_str(), error))
            ThrowException(-1, error.GetText(), "TunnelCommand --allow");
    return targets;
}

// Journal, targets, key, address, port and linger are all set before Start; the log is held from
// just before Start until the open is confirmed, so only a successful start releases it.
int TunnelCommand::RunServe() {
    ryStopSignal stop;
    // Only a server with a configuration file has something to read again; without one,
    // SIGHUP keeps its usual meaning (the end).
    std::unique_ptr<ryHangupSignal> hangup;
    if (!mSettings.configPath.empty())
        hangup = std::make_unique<ryHangupSignal>();
    UDTTunnelSrv server;
    std::unique_ptr<ryJournal> journal = OpenJournal();
    server.SetJournal(journal.get(), kJournalServer);
    server.SetTargets(Targets(mSettings.allowed));
    server.SetKey(*mSettings.key);
    server.SetBindAddress(mSettings.bindAddress.c_str());
    server.SetPort(mSettings.servePort);
    server.SetLinger(mSettings.lingerMs);
    // The socket's task reports a failed bind in the log: it becomes part of the error line.
    mLog.Hold();
    server.Start();
    if (!server.WaitUntilOpen(kOpenWaitMs)) {
        server.StopLoop();
        server.WaitForEnd(-1);
        ryString text;
        text.Format("cannot open UDP port %d on %s: %s", mSettings.servePort,
                    mSettings.bindAddress.c_str(), mLog.TakeHeld().c_str());
        ThrowException(-1, text.GetText(), "TunnelCommand");
    }
    mLog.Release();
    AnnouncePort(server.GetPort());
    while (WaitForSignal(stop, hangup.get()))
        Reload(server);
    server.StopLoop();
    server.WaitForEnd(-1);
    return 0;
}

std::unique_ptr<ryJournal> TunnelCommand::OpenJournal() {
    if (mSettings.journalPath.empty())
        return nullptr;
    auto journal = std::make_unique<ryJournal>(mSettings.journalPath.c_str());
    // It starts all the same, so that the fault can be mended while it runs; until then every
    // tunnel is refused (and the journal says why in the log).
    if (!journal->Open())
        mLog.Write(0, ("morvana-tunnel: the journal cannot be written (" + journal->GetError() +
                       "): tunnels are refused until it can")
                          .c_str());
    return journal;
}

// With hangup null the second descriptor is -1, which poll ignores, so only the stop wakes it; an
// interrupted poll, or a hangup whose Take returns false, loops again.
bool TunnelCommand::WaitForSignal(const ryStopSignal& stop, ryHangupSignal* hangup) {
    for (;;) {
        pollfd entries[2] = {{stop.GetDescriptor(), POLLIN, 0},
                             {hangup ? hangup->GetDescriptor() : -1, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            ThrowErrno("TunnelCommand poll()");
        // A stop that came with a hangup wins: nothing is read for a server that ends.
        if (entries[0].revents)
            return false;
        if (entries[1].revents && hangup->Take())
            return true;
    }
}

// Only the allowed targets change; other differences in the file are logged by RestartNotes, one
// line each. A malformed entry makes Targets raise before ReplaceTargets, leaving the server and
// mSettings unchanged.
void TunnelCommand::Reload(UDTTunnelSrv& server) {
    TunnelServiceConfig::Settings file;
    std::string error;
    if (!TunnelServiceFiles::ReadConfig(mSettings.configPath, file, error)) {
        mLog.Write(
            0, ("morvana-tunnel: " + error + "; the allowed targets stay as they were").c_str());
        return;
    }
    for (const std::string& note : TunnelServiceConfig::RestartNotes(mSettings, file))
        mLog.Write(0, ("morvana-tunnel: " + mSettings.configPath + ": " + note).c_str());
    // The server logs when it has taken the table.
    server.ReplaceTargets(Targets(file.allowed));
    mSettings.allowed = file.allowed;
}
