// Real programs through real tunnels: the OpenSSH client reaches an OpenSSH server that the
// test starts on 127.0.0.1 (its own host key, configuration, authorised key and port), through
// a redirector and a reliable-UDP tunnel server, and through the TLS tunnel of the demo remote
// server. Files cross both ways byte for byte.

#include "RemoteServerProcess.h"
#include "TunnelFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tunneltest;

namespace {

#ifdef TUNNEL_TEST_SANITIZED
constexpr size_t kFileBytes = 8 * 1024 * 1024;
#else
constexpr size_t kFileBytes = 50 * 1024 * 1024;
#endif

// What a shell command printed, and its exit status.
int RunShell(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a TCP socket listens on 127.0.0.1:port, asked of the system rather than by
// connecting (sshd would log every probe as a failed client).
bool IsListening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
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

// An OpenSSH server of the test's own on 127.0.0.1, and the client's key and options for it.
class SshServer {
public:
    SshServer() {
        char pattern[] = "/tmp/morvana-sshd-XXXXXX";
        mDirectory = mkdtemp(pattern);
    }
    ~SshServer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        std::string ignored;
        RunShell("rm -rf '" + mDirectory + "'", ignored);
    }

    // Makes the keys and configuration and starts sshd; the reason when it cannot.
    std::string Start() {
        std::string output;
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
        std::ofstream(mDirectory + "/sshd_config")
            << "Port " << mPort << "\nListenAddress 127.0.0.1\nHostKey " << mDirectory
            << "/host_key\nPidFile " << mDirectory << "/sshd.pid\nAuthorizedKeysFile " << mDirectory
            << "/authorized_keys\nStrictModes no\nUsePAM no\n"
            << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            << "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
            << "LogLevel ERROR\n";
        mPid = fork();
        if (mPid == 0) {
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f",
                  (mDirectory + "/sshd_config").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool ended = false;
        WaitUntil(
            [&] {
                ended = waitpid(mPid, nullptr, WNOHANG) == mPid;
                return ended || IsListening(mPort);
            },
            10000);
        if (ended)
            mPid = -1;
        if (ended || !IsListening(mPort))
            return "sshd did not listen (its own lines above say why)";
        return "";
    }
    int Port() const { return mPort; }
    const std::string& Directory() const { return mDirectory; }
    // The client command to the server reached at port, running command there.
    std::string Client(int port, const std::string& command) const {
        return "timeout 300 ssh -F /dev/null -i " + mDirectory + "/client_key -o BatchMode=yes " +
               "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " +
               "-p " + std::to_string(port) + " " + User() + "@127.0.0.1 '" + command + "'";
    }

private:
    static std::string User() {
        const char* user = getenv("USER");
        return geteuid() == 0 || !user ? "root" : user;
    }

    std::string mDirectory;
    int mPort = 0;
    pid_t mPid = -1;
};

class OpenSshThroughTunnels : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
            GTEST_SKIP() << "OpenSSH is not installed (./run test installs it)";
        std::string why = mSshd.Start();
        ASSERT_EQ(why, "");
        mFile = mSshd.Directory() + "/file.bin";
        std::ofstream(mFile, std::ios::binary) << Pattern(kFileBytes, 5);
        std::string output;
        ASSERT_EQ(0, RunShell("sha256sum < " + mFile, output)) << output;
        mDigest = output.substr(0, 64);
    }

    // A command, a file up through the tunnel (checked on the far side), and the same file
    // back (checked here).
    void CopyBothWays(int port) {
        std::string output;
        ASSERT_EQ(0, RunShell(mSshd.Client(port, "echo tunnel-ok"), output)) << output;
        EXPECT_NE(std::string::npos, output.find("tunnel-ok")) << output;
        ASSERT_EQ(0, RunShell(mSshd.Client(port, "sha256sum") + " < " + mFile, output)) << output;
        EXPECT_EQ(mDigest, output.substr(0, 64)) << "up";
        ASSERT_EQ(0, RunShell(mSshd.Client(port, "cat " + mFile) + " | sha256sum", output))
            << output;
        EXPECT_EQ(mDigest, output.substr(0, 64)) << "down";
    }

    SshServer mSshd;
    std::string mFile;
    std::string mDigest;
};

TEST_F(OpenSshThroughTunnels, ReliableUdp) {
    auto server = StartTunnelServer("localhost:22=127.0.0.1:" + std::to_string(mSshd.Port()));
    auto redirector = StartRedirector(server->GetPort(), "localhost", 22);
    CopyBothWays(redirector->GetPort());
    EXPECT_TRUE(WaitUntil([&] { return redirector->GetTunnelCount() == 0; }));
    redirector->StopLoop();
    redirector->WaitForEnd(-1);
}

TEST_F(OpenSshThroughTunnels, TlsThroughTheRemoteServer) {
    RemoteServerProcess remote;
    remote.SetExtraSections(
        "[Installation.1004]\nDesc = Ost\nIp = 127.0.0.1\nPort = " +
        std::to_string(FreePort(SOCK_DGRAM)) + "\nKey = " + kKeyBase64 +
        "\nSsl = K\nTargets = localhost:22=127.0.0.1:" + std::to_string(mSshd.Port()) + "\n");
    ASSERT_TRUE(remote.Start(30)) << remote.Log();
    RedirectSrv redirector(0, "127.0.0.1", remote.TcpPort(), "localhost", 22, kKeyBase64, "1004");
    redirector.SetServerVerification(remote.Fingerprint().c_str(), "");
    ASSERT_TRUE(redirector.Start());
    CopyBothWays(redirector.GetPort());
    EXPECT_TRUE(WaitUntil([&] { return redirector.GetTunnelCount() == 0; }));
    redirector.StopLoop();
    redirector.WaitForEnd(-1);
    EXPECT_EQ(0, remote.Stop()) << remote.Log();
}

} // namespace
