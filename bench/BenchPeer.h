#pragma once

#include <string>
#include <sys/types.h>

// A demo peer program started by a benchmark on a configuration of its own.
class BenchPeer {
public:
    // Starts executable on config and reads its standard output until the "tcp-port" line.
    BenchPeer(const char* executable, const std::string& config);
    ~BenchPeer();

    bool IsRunning() const { return mPid > 0 && mPort > 0; }
    int Port() const { return mPort; }
    // The "fingerprint" line's value, when the program printed one.
    const std::string& Fingerprint() const { return mFingerprint; }

    // The program's output for the arguments and one line of input (e.g. a password hash).
    static std::string Run(const char* executable, const std::string& arguments,
                           const std::string& input);

private:
    pid_t mPid = -1;
    int mPort = 0;
    std::string mFingerprint;
};
