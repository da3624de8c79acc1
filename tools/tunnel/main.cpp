#include "CommandLog.h"
#include "TunnelCommand.h"
#include "TunnelCommandLine.h"
#include "TunnelServiceFiles.h"
#include "ryException.h"
#include "ryLog.h"
#include "ryProcessLimits.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "morvana-tunnel";

// The arguments, with the key from the environment when they give none, else for the tunnel
// server the one systemd hands over as a credential.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::string note;
    std::vector<std::string> arguments =
        TunnelCommandLine::WithEnvironmentKey(std::vector<std::string>(argv + 1, argv + argc),
                                              getenv(TunnelCommandLine::kKeyVariable), note);
    if (!note.empty())
        fprintf(stderr, "%s: %s\n", kProgram, note.c_str());
    return TunnelCommandLine::WithCredentialKey(arguments,
                                                getenv(TunnelCommandLine::kCredentialsVariable));
}

int RunCommand(const TunnelCommandLine::Settings& settings, CommandLog& log) {
    try {
        return TunnelCommand(settings, stdout, log).Run();
    } catch (const ryException& e) {
        fprintf(stderr, "%s: %s\n", kProgram, e.GetErrorText().GetText());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(TunnelCommandLine::Usage(), stderr);
        return 2;
    }
    TunnelCommandLine::Settings settings;
    std::string error;
    if (!TunnelCommandLine::Parse(Arguments(argc, argv), settings, error)) {
        fprintf(stderr, "%s: %s (see --help)\n", kProgram, error.c_str());
        return 2;
    }
    // A configuration or key file that cannot be used is a mistake in what the program was
    // given as well: the service does not start it again and again (RestartPreventExitStatus).
    if (!TunnelServiceFiles::Complete(settings, error)) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    // The tunnels' trace (level 1) only on request; their warnings (level 0) always.
    static CommandLog log;
    log.SetMask(getenv("MORVANA_TUNNEL_LOG") ? 1 : 0);
    ryLog::SetDefault(&log);
    // Each tunnel holds a few descriptors: what the system allows, not the usual 1024.
    ryProcessLimits::RaiseDescriptorLimit();
    int status = RunCommand(settings, log);
    ryLog::SetDefault(nullptr);
    return status;
}
