#include "LoginVpn.h"

#include "RemoteServerProcess.h"
#include "SessionTestSupport.h"
#include "ryException.h"
#include "rySockSrv.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> ListItems(const ryString& field) {
    std::vector<std::string> items;
    if (field.IsEmpty())
        return items;
    std::string text = field.GetText();
    size_t start = 0;
    for (size_t at; (at = text.find('\x08', start)) != std::string::npos; start = at + 1)
        items.push_back(text.substr(start, at - start));
    items.push_back(text.substr(start));
    return items;
}

// LoginVpn against the real demo remote server over TLS, its certificate pinned.
class LoginVpnTest : public ::testing::Test {
protected:
    void StartWorker(int idleSeconds = 60, bool connectAtStart = true) {
        ASSERT_TRUE(server.Start(idleSeconds));
        vpn.reset(new LoginVpn("testhost", "Tester", "Linux 6.1 x86_64", 4711, connectAtStart));
        vpn->SetDialogHandler(&gui);
        vpn->SetServer("127.0.0.1", server.TcpPort());
        vpn->SetTls(server.Fingerprint().c_str(), "");
        ASSERT_TRUE(vpn->Start());
    }
    // A worker (not connected at start) on a scripted server on port that has the demo
    // server's certificate, with listMs as its wait for lists.
    void StartWorkerOn(int port, int32_t listMs) {
        vpn.reset(new LoginVpn("testhost", "Tester", "Linux", 1, false));
        vpn->SetDialogHandler(&gui);
        vpn->SetServer("127.0.0.1", port);
        vpn->SetTls(server.Fingerprint().c_str(), "");
        vpn->SetReplyTimeouts(10000, listMs);
        ASSERT_TRUE(vpn->Start());
    }
    void TearDown() override {
        if (vpn) {
            vpn->StopLoop();
            EXPECT_TRUE(vpn->WaitForEnd(10000));
        }
        ryLog::SetDefault(nullptr);
    }
    // The worker's trace, once a test makes it the default log.
    void CaptureTrace() {
        trace.SetMask(1);
        ryLog::SetDefault(&trace);
    }
    // On a scripted server that answers the first list request late: logs in and asks for
    // the logins, which the dialog learns got no answer within listMs.
    void LoginAndMissTheLogins(int port, int32_t listMs) {
        StartWorkerOn(port, listMs);
        Login("support", "x");
        ASSERT_TRUE(gui.WaitFor("login"));
        vpn->PostMessage(ryMessage(ryString("getlogins")));
        ASSERT_TRUE(gui.WaitFor("error"));
        EXPECT_EQ(ryString("Keine Antwort vom Server!"), gui.Last("error").GetField("text"));
    }
    void Login(const char* user, const char* password) {
        ryMessage login(ryString("login"));
        login.SetField("user", user);
        login.SetField("pwd", password);
        vpn->PostMessage(login);
    }

    RemoteServerProcess server;
    GuiRecorder gui;
    CapturedLog trace;
    std::unique_ptr<LoginVpn> vpn;
};

TEST_F(LoginVpnTest, InitLoginAndListsArePassedOnAsTheServerSentThem) {
    StartWorker();
    Login("support", RemoteServerProcess::kSupportPassword);
    ASSERT_TRUE(gui.WaitFor("login"));
    ryMessage login = gui.Last("login");
    EXPECT_EQ(ryString("granted"), login.GetField("access"));
    EXPECT_EQ(ryString("J"), login.GetField("isadmin"));
    EXPECT_EQ(44, login.GetField("key").GetLength());

    vpn->PostMessage(ryMessage(ryString("getinstallations")));
    ASSERT_TRUE(gui.WaitFor("getinstallations"));
    ryMessage installations = gui.Last("getinstallations");
    std::vector<std::string> ids = ListItems(installations.GetField("ids"));
    EXPECT_EQ((std::vector<std::string>{"1001", "1002", "1003"}), ids);
    for (const char* list : {"descs", "versions", "states", "ips", "ports", "keys", "masters",
                             "masterports", "ssls", "conns"})
        EXPECT_EQ(ids.size(), ListItems(installations.GetField(list)).size()) << list;

    vpn->PostMessage(ryMessage(ryString("getlogins")));
    ASSERT_TRUE(gui.WaitFor("getlogins"));
    std::vector<std::string> hosts = ListItems(gui.Last("getlogins").GetField("hostnames"));
    EXPECT_NE(hosts.end(), std::find(hosts.begin(), hosts.end(), "testhost"));
}

TEST_F(LoginVpnTest, RefusedLoginAndUnknownRequestReachTheDialog) {
    StartWorker(60, false);
    Login("gast", "falsch");
    ASSERT_TRUE(gui.WaitFor("login"));
    EXPECT_NE(ryString("granted"), gui.Last("login").GetField("access"));

    vpn->PostMessage(ryMessage("foo\tx\t1"));
    ASSERT_TRUE(gui.WaitFor("error"));
    EXPECT_EQ(ryString("Unbekannte Message vom RemoteSrv: foo"),
              gui.Last("error").GetField("text"));
    EXPECT_EQ(ryString("1"), gui.Last("error").GetField("x"));
}

TEST_F(LoginVpnTest, AClosedConnectionFailsTheRelayAndTheNextLoginReconnects) {
    CapturedLog log;
    log.SetMask(1);
    ryLog::SetDefault(&log);
    StartWorker(1);
    Login("support", RemoteServerProcess::kSupportPassword);
    ASSERT_TRUE(gui.WaitFor("login"));
    // The server drops the idle connection after a second; the worker notices it.
    usleep(2500000);
    // The log names the server the connection went to.
    EXPECT_TRUE(log.Contains("Socket closed from 127.0.0.1"));
    ryLog::SetDefault(nullptr);
    vpn->PostMessage(ryMessage(ryString("getinstallations")));
    ASSERT_TRUE(gui.WaitFor("error"));
    EXPECT_NE(0, gui.Last("error").GetField("text").GetLength());

    Login("support", RemoteServerProcess::kSupportPassword);
    ASSERT_TRUE(gui.WaitForCount("login", 2));
    EXPECT_EQ(ryString("granted"), gui.Last("login").GetField("access"));
}

TEST_F(LoginVpnTest, AWrongFingerprintEndsTheLoginWithAClearError) {
    ASSERT_TRUE(server.Start(60));
    vpn.reset(new LoginVpn("testhost", "Tester", "Linux", 1, false));
    vpn->SetDialogHandler(&gui);
    vpn->SetServer("127.0.0.1", server.TcpPort());
    std::string zeros;
    for (int i = 0; i < 32; ++i)
        zeros += i ? ":00" : "00";
    vpn->SetTls(zeros.c_str(), "");
    ASSERT_TRUE(vpn->Start());
    Login("support", RemoteServerProcess::kSupportPassword);
    ASSERT_TRUE(gui.WaitFor("error"));
    std::string text = gui.Last("error").GetField("text").GetText();
    EXPECT_NE(std::string::npos, text.find("fingerprint")) << text;
    EXPECT_EQ(0, gui.Count("login"));
}

} // namespace

namespace {

// A TLS server (with the demo server's certificate) that answers the first request late,
// after pushing a message of its own when one is named.
class LateServer {
public:
    LateServer(const std::string& dataFolder, int delayMs, const char* push = "")
        : mDelayMs(delayMs), mPush(push) {
        mServer.UseSSL((dataFolder + "/server.key").c_str(), (dataFolder + "/server.crt").c_str());
        mServer.Listen();
        mThread = std::thread([this] { Serve(); });
    }
    ~LateServer() { mThread.join(); }
    int GetPort() const { return mServer.GetPort(); }

private:
    void Serve() {
        pollfd entry{mServer.GetDescriptor(), POLLIN, 0};
        rySockClnt client;
        if (poll(&entry, 1, 10000) != 1 || !mServer.Accept(client, ""))
            return;
        try {
            for (int answered = 0; answered < 2;) {
                ryMessage request;
                if (!client.ReadMessage(request, "\f", 5000))
                    return;
                if (request.IsNamed("init"))
                    continue;
                if (!request.IsNamed("login") && answered++ == 0) {
                    if (!mPush.empty())
                        client.WriteMessage(ryMessage(ryString(mPush.c_str())), "\f");
                    usleep(useconds_t(mDelayMs) * 1000);
                }
                ryMessage reply(request.GetName());
                reply.SetField("access", "granted");
                client.WriteMessage(reply, "\f");
            }
            usleep(200000);
        } catch (const ryException&) {
        }
    }

    rySockSrv mServer{0};
    int mDelayMs;
    std::string mPush;
    std::thread mThread;
};

TEST_F(LoginVpnTest, ALateReplyIsReportedAsNoAnswerAndDroppedWhenItComes) {
    ASSERT_TRUE(server.Start(60)); // only for its certificate
    LateServer late(server.DataFolder(), 600);
    ASSERT_NO_FATAL_FAILURE(LoginAndMissTheLogins(late.GetPort(), 200));
    // The late reply arrives while nothing is asked: the worker reads and drops it, so the
    // next request gets its own reply.
    usleep(800000);
    vpn->PostMessage(ryMessage(ryString("getinstallations")));
    ASSERT_TRUE(gui.WaitFor("getinstallations"));
    EXPECT_EQ(0, gui.Count("getlogins"));
}

// The late reply arrives while the next request waits: it bears the earlier request's name, so
// it is dropped (and logged), and the next request still gets its own reply.
TEST_F(LoginVpnTest, ALateReplyIsNotTakenForTheReplyToTheNextRequest) {
    ASSERT_TRUE(server.Start(60)); // only for its certificate
    CaptureTrace();
    LateServer late(server.DataFolder(), 1500);
    ASSERT_NO_FATAL_FAILURE(LoginAndMissTheLogins(late.GetPort(), 200));
    // Set while the worker waits for work: the next request waits long enough for both.
    vpn->SetReplyTimeouts(10000, 10000);
    vpn->PostMessage(ryMessage(ryString("getinstallations")));
    ASSERT_TRUE(gui.WaitFor("getinstallations"));
    EXPECT_EQ(0, gui.Count("getlogins"));
    EXPECT_EQ(1, gui.Count("error"));
    EXPECT_TRUE(trace.Contains("'getlogins' is no answer to 'getinstallations', dropped"));
}

// A message the server pushes while a list request waits is no reply: the list that follows
// is.
TEST_F(LoginVpnTest, APushDuringARequestIsHandledAsAPushAndTheWaitGoesOn) {
    ASSERT_TRUE(server.Start(60)); // only for its certificate
    for (const char* push : {"ssltunnel", "startlogintunnel"}) {
        SCOPED_TRACE(push);
        LateServer pushing(server.DataFolder(), 300, push);
        StartWorkerOn(pushing.GetPort(), 5000);
        Login("support", "x");
        int lists = gui.Count("getinstallations");
        ASSERT_TRUE(gui.WaitForCount("login", lists + 1));
        vpn->PostMessage(ryMessage(ryString("getinstallations")));
        ASSERT_TRUE(gui.WaitForCount("getinstallations", lists + 1));
        EXPECT_EQ(0, gui.Count(push));
        EXPECT_EQ(0, gui.Count("error"));
        vpn->StopLoop();
        EXPECT_TRUE(vpn->WaitForEnd(10000));
    }
}

} // namespace
