/*
 * Configures and starts the mainregister peer through PeerProcess. WriteConfig writes
 * mainregister.ini into the peer's directory with a loopback bind on port 0, the discovery
 * settings, database credentials, the extra server keys, lockout limits and three employees with
 * hashed PINs. Start writes that file and then launches the program, parsing the ports it reports.
 * SetDiscovery has effect only when called before Start, because its values are read only while
 * the file is written.
 */
#include "MainRegisterProcess.h"

#include <cstdio>
#include <fstream>

MainRegisterProcess::MainRegisterProcess() : PeerProcess(MORVANA_MAINREGISTER, "mainregister") {}

void MainRegisterProcess::WriteConfig(int idleSeconds) const {
    std::ofstream config(Directory() + "/mainregister.ini");
    // Port = 0 lets the program choose a free port. ServerKeys is inserted at the end of the
    // [Server] section, just before [Lockout].
    config << "[Server]\nBindAddress = 127.0.0.1\nPort = 0\nDiscoverBindAddress = 0.0.0.0\n"
              "DiscoverPort = "
           << mDiscoverPort << "\nFilesFolder = files\nVersion = 2.62.8\nInstId = " << mInstId
           << "\nInstName = Testfiliale\nKasse = 3\nMask = 255.0.0.0\nLogMask = 1\n"
              "IpAdapter = lo\nUser = dbuser\nPasswd = "
           << kDbPassword << "\nServer = localhost\nDatabase = shop\nType = pg\n"
           << "IdleSeconds = " << idleSeconds << "\n"
           << ServerKeys()
           << "[Lockout]\nMaxFailures = 3\nWindowSeconds = 600\nLockSeconds = 600\n"
              "[Employee.1001]\nName = Anna\nPermission = 1\nPinHash = "
           << Hash("1234")
           << "\n[Employee.1002]\nName = Bert\nPermission = 0\nPinHash = " << Hash("5678")
           << "\n[Employee.1003]\nName = Cleo\nPermission = 1\nPinHash = " << Hash("2468") << "\n";
}

void MainRegisterProcess::SetDiscovery(int port, const std::string& instId) {
    mDiscoverPort = port;
    mInstId = instId;
}

bool MainRegisterProcess::Start(int idleSeconds) {
    WriteConfig(idleSeconds);
    std::string output;
    // Launch stops at a whole "udp-port" line. The sscanf pattern expects the tcp-port line first
    // and requires both numbers (== 2), so Start fails if the program started but reported in
    // another order.
    return Launch(Directory() + "/mainregister.ini", "udp-port", output) &&
           sscanf(output.c_str(), "tcp-port %d\nudp-port %d", &mTcpPort, &mUdpPort) == 2;
}

int MainRegisterProcess::RunToEnd(const std::string& arguments, const std::string& input,
                                  std::string& output) {
    // Fixes the executable to the mainregister binary for the shared RunToEnd.
    return PeerProcess::RunToEnd(MORVANA_MAINREGISTER, arguments, input, output);
}
