// The demo's services (peers/demo/services.sh) started twice, as two runs of the remote demo
// do: the SSH server keeps its host key, so a client that trusted it once still logs in, and
// its sessions have a home of the demo's own rather than the user's.

#include "SshServer.h"
#include "TcpTestTools.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DemoSsh : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
            GTEST_SKIP() << "OpenSSH is not installed (./run test installs it)";
        char pattern[] = "/tmp/morvana-demo-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mDir = pattern;
        mPort = tcptest::FreePort(SOCK_STREAM);
    }
    void TearDown() override {
        if (mDir.empty())
            return;
        std::string output;
        EXPECT_EQ(0, Services("stop", output)) << output;
        tcptest::RunShell("rm -rf '" + mDir + "'", output);
    }

    int Services(const char* command, std::string& output) const {
        return tcptest::RunShell("MORVANA_SSH_PORT=" + std::to_string(mPort) + " bash '" +
                                     MORVANA_TESTDATA_DIR + "/../../peers/demo/services.sh' " +
                                     command + " '" + mDir + "' ssh",
                                 output);
    }
    // The demo client's login with a known-hosts file of the test's own, checked as checking
    // says (accept-new: trust a first key; yes: only a known one).
    int Ssh(const char* checking, const std::string& command, std::string& output) const {
        return tcptest::RunShell("timeout 60 ssh -F none -i '" + mDir +
                                     "/ssh/demo_key' -o BatchMode=yes -o LogLevel=ERROR" +
                                     " -o UserKnownHostsFile='" + mDir +
                                     "/known_hosts' -o StrictHostKeyChecking=" + checking + " -p " +
                                     std::to_string(mPort) + " " + tcptest::SshServer::User() +
                                     "@127.0.0.1 '" + command + "'",
                                 output);
    }

    std::string mDir;
    int mPort = 0;
};

TEST_F(DemoSsh, ASecondStartKeepsTheHostKeyAndSessionsLiveInTheDemosHome) {
    std::string output;
    ASSERT_EQ(0, Services("start", output)) << output;
    const std::string hostKey = ReadFile(mDir + "/ssh/host_key.pub");
    ASSERT_NE(hostKey, "");
    ASSERT_EQ(0, Ssh("accept-new", "echo $HOME", output)) << output;
    EXPECT_EQ(output, mDir + "/ssh/home\n");

    ASSERT_EQ(0, Services("stop", output)) << output;
    ASSERT_EQ(0, Services("start", output)) << output;
    EXPECT_EQ(ReadFile(mDir + "/ssh/host_key.pub"), hostKey);
    EXPECT_EQ(0, Ssh("yes", "echo wieder da", output)) << output;
    EXPECT_EQ(output, "wieder da\n");
}

} // namespace
