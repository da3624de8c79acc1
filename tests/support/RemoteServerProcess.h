#pragma once

#include "PeerProcess.h"

#include <string>

// The built morvana-remoteserver run as a child process (PeerProcess) on a free loopback port,
// with TLS unless switched off. Users: support (kSupportPassword, administrator, every
// installation) and gast (kGastPassword, installation 1002 only). Installations: 1001 seen
// kSeenAgo seconds before each answer, 1002 seen at kSeenAt, 1003 never seen. Three failed
// logins lock a user for ten minutes.
// Threads: one test thread owns it.
class RemoteServerProcess : public PeerProcess {
public:
    static constexpr const char* kSupportPassword = "support-pw";
    static constexpr const char* kGastPassword = "gast-pw";
    static constexpr long long kSeenAgo = 30;
    static constexpr long long kSeenAt = 1700000000;

    RemoteServerProcess();

    // Before Start: the installations gast may see (default "1002").
    void SetGastInstallations(const std::string& ids) { mGastInstallations = ids; }
    // Before Start: sections appended to the configuration (such as an installation that
    // offers tunnels).
    void SetExtraSections(const std::string& text) { mExtraSections = text; }
    // Writes the configuration (also for tests that load it themselves). A connection without
    // a request for idleSeconds is closed.
    void WriteConfig(int idleSeconds, bool tls = true) const;
    std::string ConfigPath() const { return Directory() + "/remoteserver.ini"; }
    // The folder of key and certificate.
    std::string DataFolder() const { return Directory() + "/data"; }

    // Writes the configuration and starts the program; false when it did not report its
    // fingerprint and port.
    bool Start(int idleSeconds, bool tls = true);

    int TcpPort() const { return mTcpPort; }
    // As the program printed it: "AB:CD:...".
    const std::string& Fingerprint() const { return mFingerprint; }

    // Runs the program with the arguments (and input) to its end: exit status and output.
    static int RunToEnd(const std::string& arguments, const std::string& input,
                        std::string& output);

private:
    int mTcpPort = 0;
    std::string mFingerprint;
    std::string mGastInstallations = "1002";
    std::string mExtraSections;
};
