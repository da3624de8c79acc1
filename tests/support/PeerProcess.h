#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

// A peer program run as a child process with a configuration of its own in a temporary
// directory (removed at the end), its standard error in a log file there. The program must
// end on the signal that Stop sends.
// Threads: one test thread owns it.
class PeerProcess {
public:
    static constexpr int kPatienceMs = 15000; // for a program that is on its way

    virtual ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Before Start: lines "Key = value\n" added to the [Server] section. Unless replaced, the
    // limit per address is the overall one, since every test client comes from 127.0.0.1.
    void SetServerKeys(const std::string& lines) { mServerKeys = lines; }
    // Before Start: the soft and hard limit of the program's open descriptors (0: the test's).
    void SetDescriptorLimit(int limit) { mDescriptorLimit = limit; }
    pid_t Pid() const { return mPid; }
    const std::string& ServerKeys() const { return mServerKeys; }

    // Puts a file into the served folder.
    void PutFile(const std::string& name, const std::string& content) const;
    std::string FilesFolder() const { return mDirectory + "/files"; }
    const std::string& Directory() const { return mDirectory; }

    // The signal and the exit status; -1 when the program had to be killed or did not exit.
    int Stop(int signal = SIGTERM);
    // Everything the program wrote to standard error so far.
    std::string Log() const;

protected:
    // executable: the program's path; name: the start of the temporary directory's name.
    PeerProcess(const char* executable, const char* name);

    // Starts the program on the configuration and reads its standard output until a whole
    // line starting with lastKey came; false when it did not (output holds what came).
    bool Launch(const std::string& configPath, const char* lastKey, std::string& output);
    // Runs executable with the arguments (and input) to its end: exit status and output.
    static int RunToEnd(const char* executable, const std::string& arguments,
                        const std::string& input, std::string& output);
    // A CredentialHash text with few iterations, which keeps the tests fast; the programs read
    // any iteration count.
    static std::string Hash(const char* secret);

private:
    bool ReadUntil(int outputFd, const char* lastKey, std::string& output);

    const char* mExecutable;
    std::string mDirectory;
    pid_t mPid = -1;
    std::string mServerKeys = "MaxConnectionsPerAddress = 100\n";
    int mDescriptorLimit = 0;
};
