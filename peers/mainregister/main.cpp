/*
 * Starts the main register from an INI file, or with --hash-pin passes the work to HashCommand.
 * The log goes to stderr with mask 1 until the configuration's mask replaces it. Any ryException
 * from loading, opening or serving is printed and gives exit code 1; a wrong command line gives 2.
 */
#include "HashCommand.h"
#include "MainRegister.h"
#include "MainRegisterConfig.h"
#include "ryException.h"
#include "ryLog.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage = "usage: morvana-mainregister <config.ini>\n"
                           "       morvana-mainregister --hash-pin\n"
                           "           (reads the PIN from the first input line)\n";

int Run(const char* configPath, ryStdErrLog& log) {
    MainRegisterConfig config;
    config.Load(configPath);
    log.SetMask(config.logMask);
    MainRegister server(config);
    server.Open();
    // Test fixtures and scripts that asked for port 0 learn the ports here.
    printf("tcp-port %d\nudp-port %d\n", server.GetTcpPort(), server.GetUdpPort());
    fflush(stdout);
    server.Serve();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The optional argument after --hash-pin is passed on; without it a null pointer goes.
    if (argc >= 2 && argc <= 3 && strcmp(argv[1], "--hash-pin") == 0)
        return HashCommand::Run("morvana-mainregister", "PIN", argc == 3 ? argv[2] : nullptr);
    // Any other argument that starts with '-' is refused rather than read as a configuration path.
    if (argc != 2 || argv[1][0] == '-') {
        fputs(kUsage, stderr);
        return 2;
    }
    // The log is the default only for the time of Run; it is unregistered before main returns.
    static ryStdErrLog log;
    log.SetMask(1);
    ryLog::SetDefault(&log);
    int result = 1;
    try {
        result = Run(argv[1], log);
    } catch (const ryException& e) {
        fprintf(stderr, "morvana-mainregister: %s\n", e.GetText().GetText());
    }
    ryLog::SetDefault(nullptr);
    return result;
}
