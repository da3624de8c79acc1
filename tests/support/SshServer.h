#pragma once
// An OpenSSH server of a test's own on 127.0.0.1 (its own host key, configuration, authorised
// key and port; never the machine's sshd), and the client command that logs in to it.

#include <string>
#include <sys/types.h>

namespace tcptest {

// What a shell command printed (standard output and error), and its exit status.
int RunShell(const std::string& command, std::string& output);
// Whether a TCP socket listens on 127.0.0.1:port, asked of the system rather than by
// connecting (sshd would log every probe as a failed client).
bool IsListening(int port);

class SshServer {
public:
    SshServer();
    ~SshServer();

    // Makes the keys and configuration and starts sshd; the reason when it cannot.
    std::string Start();
    int Port() const { return mPort; }
    const std::string& Directory() const { return mDirectory; }
    std::string ClientKey() const { return mDirectory + "/client_key"; }
    // The user the client logs in as (the one the server runs as).
    static std::string User();
    // The client command to the server reached at port, running command there.
    std::string Client(int port, const std::string& command) const;

private:
    std::string mDirectory;
    int mPort = 0;
    pid_t mPid = -1;
};

} // namespace tcptest
