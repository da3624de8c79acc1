/*
 * Configures and starts the remoteserver peer through PeerProcess. WriteConfig writes the file at
 * ConfigPath with a loopback bind on port 0, files and data folders, the TLS switch, idle time,
 * extra server keys, lockout limits, an admin and a non-admin user with hashed passwords, three
 * installations, and then mExtraSections. Start writes that file, launches the program and
 * collects the fingerprint and TCP port it prints.
 */
#include "RemoteServerProcess.h"

#include <fstream>
#include <sstream>

RemoteServerProcess::RemoteServerProcess() : PeerProcess(MORVANA_REMOTESERVER, "remoteserver") {}

void RemoteServerProcess::WriteConfig(int idleSeconds, bool tls) const {
    std::ofstream config(ConfigPath());
    // UseTls is written as 1 or 0 from the tls flag, and ServerKeys goes at the end of [Server].
    config << "[Server]\nBindAddress = 127.0.0.1\nPort = 0\nFilesFolder = files\n"
              "DataFolder = data\nUseTls = "
           << (tls ? 1 : 0) << "\nIdleSeconds = " << idleSeconds << "\n"
           << ServerKeys() << "[Lockout]\nMaxFailures = 3\nWindowSeconds = 600\nLockSeconds = 600\n"
           << "[User.support]\nAdmin = J\nPasswordHash = " << Hash(kSupportPassword) << "\n"
           << "[User.gast]\nAdmin = N\nInstallations = " << mGastInstallations
           << "\nPasswordHash = " << Hash(kGastPassword) << "\n"
           << "[Installation.1001]\nDesc = Nord\nVersion = 2.62.8\nState = now-" << kSeenAgo
           << "\nIp = 127.0.0.2\nPort = 2004\nKey = key-nord\nMaster = 127.0.0.1\n"
              "MasterPort = 1799\nSsl = K\nConns = 2\n"
           << "[Installation.1002]\nDesc = Sued\nVersion = 2.61.0\nState = " << kSeenAt
           << "\nIp = 127.0.0.3\nPort = 2005\nKey = key-sued\nMaster = 127.0.0.4\n"
              "MasterPort = 1800\nSsl = Z\nConns = 0\n"
           << "[Installation.1003]\nDesc = West\n"
           << mExtraSections;
}

bool RemoteServerProcess::Start(int idleSeconds, bool tls) {
    WriteConfig(idleSeconds, tls);
    std::string output;
    // Reading stops at a whole "tcp-port" line, so a fingerprint is collected only when printed
    // before it.
    if (!Launch(ConfigPath(), "tcp-port", output))
        return false;
    std::istringstream lines(output);
    std::string key;
    // Parses whitespace-separated words, taking the word after "fingerprint" or "tcp-port" as the
    // value and ignoring other words.
    while (lines >> key) {
        if (key == "fingerprint")
            lines >> mFingerprint;
        else if (key == "tcp-port")
            lines >> mTcpPort;
    }
    // Start reports success only when both a fingerprint and a positive port arrived, whatever tls
    // was.
    return !mFingerprint.empty() && mTcpPort > 0;
}

int RemoteServerProcess::RunToEnd(const std::string& arguments, const std::string& input,
                                  std::string& output) {
    // Fixes the executable to the remoteserver binary for the shared RunToEnd.
    return PeerProcess::RunToEnd(MORVANA_REMOTESERVER, arguments, input, output);
}
