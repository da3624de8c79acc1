#pragma once

#include <string>
#include <sys/types.h>

// The built morvana-mainregister run as a child process with a configuration of its own in a
// temporary directory, on free loopback ports. Employees: 1001 (PIN 1234, may start the
// administration program), 1002 (PIN 5678, may not), 1003 (PIN 2468, may). Three failed
// attempts lock an employee number for ten minutes.
// Threads: one test thread owns it.
class MainRegisterProcess {
public:
    static constexpr const char* kDbPassword = "dbsecret-4711";

    MainRegisterProcess();
    ~MainRegisterProcess();
    MainRegisterProcess(const MainRegisterProcess&) = delete;
    MainRegisterProcess& operator=(const MainRegisterProcess&) = delete;

    // Before Start: the discovery port (0: any free one) and the installation id it reports.
    void SetDiscovery(int port, const std::string& instId);

    // Puts a file into the served folder.
    void PutFile(const std::string& name, const std::string& content) const;
    std::string FilesFolder() const { return mDirectory + "/files"; }

    // Writes the configuration and starts the program; false when it did not report both
    // ports. A connection without a request for idleSeconds is closed.
    bool Start(int idleSeconds);
    // SIGTERM and the exit status; -1 when the program had to be killed or did not exit.
    int Stop();

    int TcpPort() const { return mTcpPort; }
    int UdpPort() const { return mUdpPort; }
    // Everything the program wrote to standard error so far.
    std::string Log() const;

    // Runs the program with the arguments (and input) to its end: exit status and output.
    static int RunToEnd(const std::string& arguments, const std::string& input,
                        std::string& output);

private:
    void WriteConfig(int idleSeconds) const;
    bool ReadPorts(int outputFd);

    std::string mDirectory;
    int mDiscoverPort = 0;
    std::string mInstId = "inst-test";
    pid_t mPid = -1;
    int mTcpPort = 0;
    int mUdpPort = 0;
};
