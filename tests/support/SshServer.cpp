/*
 * Starts a private sshd for a test and runs shell commands for it. The constructor makes a fresh
 * folder under /tmp. Start fills that folder with host and client keys, an authorised-keys file
 * and a configuration, then forks sshd on a free loopback port and waits until the kernel's socket
 * table shows it listening. Client builds the ssh command line that uses the folder's client key,
 * and the destructor stops sshd and removes the folder. RunShell and IsListening serve this class
 * and also tests of their own.
 */
#include "SshServer.h"

#include "TcpTestTools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tcptest {

int RunShell(const std::string& command, std::string& output) {
    output.clear();
    // The status comes as the last line: a program's SIGCHLD handler may reap the shell before
    // pclose could report it.
    FILE* pipe = popen(("{ " + command + "; } 2>&1; echo \"exit:$?\"").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t got;
    // The braces group the whole command, so standard error from every part of it joins standard
    // output in the pipe.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    // The last "exit:" is the one the appended echo wrote, so a command that prints the word
    // itself still gives its own status. For example, "hi\nexit:3\n" returns 3 and leaves "hi\n",
    // because atoi stops at the line feed.
    size_t mark = output.rfind("exit:");
    if (mark == std::string::npos)
        return -1;
    int status = atoi(output.c_str() + mark + 5);
    output.erase(mark);
    return status;
}

bool IsListening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    // The table shows the local address as hexadecimal address:port, so port 2222 is looked for as
    // 0100007F:08AE. State 0A is the kernel's code for a listening socket.
    snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && local == wanted && state == "0A")
            return true;
    }
    return false;
}

SshServer::SshServer() {
    char pattern[] = "/tmp/morvana-sshd-XXXXXX";
    mDirectory = mkdtemp(pattern);
}
SshServer::~SshServer() {
    // mPid stays -1 when Start never forked, and Start sets it back to -1 when it has already
    // reaped sshd, so only a running sshd is signalled and waited for.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    std::string ignored;
    RunShell("rm -rf '" + mDirectory + "'", ignored);
}

std::string SshServer::Start() {
    std::string output;
    // The steps are joined by &&, so the first failure stops the rest and its message is returned.
    if (RunShell("ssh-keygen -q -t ed25519 -N '' -f " + mDirectory +
                     "/host_key && ssh-keygen -q "
                     "-t ed25519 -N '' -f " +
                     mDirectory + "/client_key && cp " + mDirectory + "/client_key.pub " +
                     mDirectory + "/authorized_keys",
                 output) != 0)
        return "ssh-keygen: " + output;
    // As root, sshd separates privileges and needs its empty directory.
    if (geteuid() == 0)
        mkdir("/run/sshd", 0755);
    mPort = FreePort(SOCK_STREAM);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before the forked sshd reads it.
    std::ofstream(mDirectory + "/sshd_config")
        << "Port " << mPort << "\nListenAddress 127.0.0.1\nHostKey " << mDirectory
        << "/host_key\nPidFile " << mDirectory << "/sshd.pid\nAuthorizedKeysFile " << mDirectory
        << "/authorized_keys\nStrictModes no\nUsePAM no\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
        << "LogLevel ERROR\n";
    mPid = fork();
    if (mPid == 0) {
        // -D keeps sshd in the foreground, so mPid is sshd itself and the destructor's kill and
        // waitpid reach it. -e sends its log to standard error, which are the lines the failure
        // message below refers to.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f",
              (mDirectory + "/sshd_config").c_str(), static_cast<char*>(nullptr));
        // _exit rather than exit, so a child whose exec failed runs none of the test process's
        // exit handlers and flushes none of its buffers.
        _exit(127);
    }
    bool ended = false;
    WaitUntil(
        [&] {
            // Reaping an sshd that died early ends the wait at once instead of after ten seconds.
            ended = waitpid(mPid, nullptr, WNOHANG) == mPid;
            return ended || IsListening(mPort);
        },
        10000);
    // That process is already reaped, so the destructor must neither signal nor wait for it.
    if (ended)
        mPid = -1;
    // Asked again, because WaitUntil also returns once its ten seconds are up.
    if (ended || !IsListening(mPort))
        return "sshd did not listen (its own lines above say why)";
    return "";
}
std::string SshServer::Client(int port, const std::string& command) const {
    // command is placed between single quotes, so it must contain none itself. timeout ends a hung
    // session after 300 seconds. -F /dev/null and the options that follow keep the user's ssh
    // configuration, known-hosts file and any prompts out of the run.
    return "timeout 300 ssh -F /dev/null -i " + mDirectory + "/client_key -o BatchMode=yes " +
           "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " +
           "-p " + std::to_string(port) + " " + User() + "@127.0.0.1 '" + command + "'";
}

std::string SshServer::User() {
    const char* user = getenv("USER");
    // Always root when running as root, and also when USER is unset.
    return geteuid() == 0 || !user ? "root" : user;
}

} // namespace tcptest
