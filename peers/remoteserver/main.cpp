/*
 * Parses the command line and either prints a journal summary, hashes a password, prints the
 * certificate fingerprint, or runs the server. Running loads the configuration and applies its log
 * mask. It then creates the key and certificate if needed and opens the server. It prints the
 * fingerprint and TCP port on stdout and finally blocks in Serve. The two commands that take a
 * configuration run through RunWithConfig, which turns a ryException into a message on stderr and
 * exit status 1. Bad arguments give the usage text and status 2.
 */
#include "HashCommand.h"
#include "JournalSummary.h"
#include "RemoteServer.h"
#include "RemoteServerConfig.h"
#include "ServerCertificate.h"
#include "ryException.h"
#include "ryLog.h"
#include "ryProcessLimits.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "morvana-remoteserver";
const char* const kUsage =
    "usage: morvana-remoteserver <config.ini>\n"
    "       morvana-remoteserver --fingerprint <config.ini>\n"
    "           (prints the SHA-256 fingerprint of the server's certificate)\n"
    "       morvana-remoteserver --hash-password\n"
    "           (reads the password from the first input line)\n"
    "       morvana-remoteserver --journal-summary FILE [--since TIME] [--user USER]\n"
    "                            [--installation ID]\n"
    "           (who reached which installation when, from an audit journal; TIME in UTC,\n"
    "           YYYY-MM-DD[THH:MM[:SS]])\n";

// The certificate of the configuration, created on first use, and its fingerprint.
ryString PrepareCertificate(const RemoteServerConfig& config, const ServerCertificate& identity) {
    // Ensure is true when it had to create the key and certificate. The note goes to stderr so
    // that stdout carries only the lines a caller parses.
    if (identity.Ensure(config.hostName.GetText()))
        fprintf(stderr, "%s: new key and certificate for %s in %s\n", kProgram,
                config.hostName.GetText(), config.dataFolder.GetText());
    return identity.GetFingerprint();
}

int PrintFingerprint(const char* configPath) {
    RemoteServerConfig config;
    config.Load(configPath);
    ServerCertificate identity(config.dataFolder.GetText());
    printf("fingerprint %s\n", PrepareCertificate(config, identity).GetText());
    return 0;
}

int Run(const char* configPath, ryStdErrLog& log) {
    RemoteServerConfig config;
    config.Load(configPath);
    log.SetMask(config.logMask);
    ServerCertificate identity(config.dataFolder.GetText());
    ryString fingerprint = PrepareCertificate(config, identity);
    RemoteServer server(config, identity.GetKeyFile().GetText(),
                        identity.GetCertificateFile().GetText());
    // Open comes before the printout, so GetTcpPort reports the port actually bound rather than
    // the configured 0.
    server.Open();
    // Clients pin the fingerprint; test fixtures and scripts that asked for port 0 learn the
    // port here.
    printf("fingerprint %s\ntcp-port %d\n", fingerprint.GetText(), server.GetTcpPort());
    // Without the flush, a piped stdout could hold both lines in its buffer while Serve blocks,
    // and a reading script would wait forever.
    fflush(stdout);
    server.Serve();
    return 0;
}

// Runs one of the commands that take a configuration; the exit status.
int RunWithConfig(int (*command)(const char*), const char* configPath) {
    // Starts at 1 so that a caught exception, which skips the assignment, yields exit status 1.
    int result = 1;
    try {
        result = command(configPath);
    } catch (const ryException& e) {
        fprintf(stderr, "%s: %s\n", kProgram, e.GetText().GetText());
    }
    return result;
}

int PrintJournalSummary(int argc, char** argv) {
    std::string file, error;
    JournalSummary::Filter filter;
    if (!JournalSummary::ParseArguments(std::vector<std::string>(argv + 2, argv + argc), file,
                                        filter, error)) {
        fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), kUsage);
        // Status 2 marks bad arguments, as in main; status 1 below marks a file that could not be
        // read or summarised.
        return 2;
    }
    if (!JournalSummary(filter).Print(file.c_str(), stdout, error)) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--journal-summary") == 0)
        return PrintJournalSummary(argc, argv);
    // An optional second argument is passed on to HashCommand::Run; without it the call gets null.
    if (argc >= 2 && argc <= 3 && strcmp(argv[1], "--hash-password") == 0)
        return HashCommand::Run(kProgram, "password", argc == 3 ? argv[2] : nullptr);
    if (argc == 3 && strcmp(argv[1], "--fingerprint") == 0)
        return RunWithConfig(&PrintFingerprint, argv[2]);
    // The options are tested first because this check rejects any remaining argument starting with
    // '-', and any count other than one configuration path.
    if (argc != 2 || argv[1][0] == '-') {
        fputs(kUsage, stderr);
        return 2;
    }
    // Static, so the log outlives Run and stays valid as the default log until it is cleared
    // below. Mask 1 holds only until Run applies the configuration's logMask.
    static ryStdErrLog log;
    log.SetMask(1);
    ryLog::SetDefault(&log);
    // Every connection and tunnel holds descriptors: what the system allows, not the default.
    ryProcessLimits::RaiseDescriptorLimit();
    int result =
        RunWithConfig([](const char* configPath) { return Run(configPath, log); }, argv[1]);
    ryLog::SetDefault(nullptr);
    return result;
}
