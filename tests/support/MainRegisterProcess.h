#pragma once

#include "PeerProcess.h"

#include <string>

// The built morvana-mainregister run as a child process (PeerProcess) on free loopback ports.
// Employees: 1001 (PIN 1234, may start the administration program), 1002 (PIN 5678, may not),
// 1003 (PIN 2468, may). Three failed attempts lock an employee number for ten minutes.
// Threads: one test thread owns it.
class MainRegisterProcess : public PeerProcess {
public:
    static constexpr const char* kDbPassword = "dbsecret-4711";

    MainRegisterProcess();

    // Before Start: the discovery port (0: any free one) and the installation id it reports.
    void SetDiscovery(int port, const std::string& instId);

    // Writes the configuration and starts the program; false when it did not report both
    // ports. A connection without a request for idleSeconds is closed.
    bool Start(int idleSeconds);

    int TcpPort() const { return mTcpPort; }
    int UdpPort() const { return mUdpPort; }

    // Runs the program with the arguments (and input) to its end: exit status and output.
    static int RunToEnd(const std::string& arguments, const std::string& input,
                        std::string& output);

private:
    void WriteConfig(int idleSeconds) const;

    int mDiscoverPort = 0;
    std::string mInstId = "inst-test";
    int mTcpPort = 0;
    int mUdpPort = 0;
};
