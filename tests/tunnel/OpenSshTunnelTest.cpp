// Real programs through real tunnels: the OpenSSH client reaches an OpenSSH server that the
// test starts on 127.0.0.1 (its own host key, configuration, authorised key and port), through
// a redirector and a reliable-UDP tunnel server, and through the TLS tunnel of the demo remote
// server. Files cross both ways byte for byte.

#include "RemoteServerProcess.h"
#include "SshServer.h"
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
    RedirectSrv redirector(0, "127.0.0.1", remote.TcpPort(), "localhost", 22, Key(), "1004");
    redirector.SetServerVerification(remote.Fingerprint().c_str(), "");
    ASSERT_TRUE(redirector.Start());
    CopyBothWays(redirector.GetPort());
    EXPECT_TRUE(WaitUntil([&] { return redirector.GetTunnelCount() == 0; }));
    redirector.StopLoop();
    redirector.WaitForEnd(-1);
    EXPECT_EQ(0, remote.Stop()) << remote.Log();
}

} // namespace
