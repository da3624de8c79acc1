// The remote tools against the real demo remote server: each request as the server takes it,
// the tunnel each tool gets, the tool started on its local port (a stub that records its
// arguments and environment), and what the dialog is told.

#include "ConnectionList.h"
#include "LoginAdmin.h"
#include "LoginVpn.h"
#include "MainRegisterProcess.h"
#include "RemoteConnections.h"
#include "RemoteServerProcess.h"
#include "SessionTestSupport.h"
#include "SshServer.h"
#include "TcpTestTools.h"
#include "ryJournalReader.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tcptest;

namespace {

// The rows of a "connections" message as the dialog reads them.
std::vector<RemoteConnections::Row> ReadConnections(const ryMessage& message) {
    ConnectionList list;
    list.Take(message);
    return list.GetRows();
}

// A tunnel key as the server keeps it (Base64 of 32 bytes).
const char* const kKey = "S2V5T2ZUaGVUb29sc1Rlc3RXaXRoMzJCeXRlc0xvbmc=";

class LoginVpnTools : public ::testing::Test {
protected:
    // As the program does at its start: ended children are reported to their loops.
    static void SetUpTestSuite() { ryEventLoop::InstallSignals(); }
    void SetUp() override {
        mAdminPort = FreePort(SOCK_DGRAM);
        const std::string echo = mEcho.Address();
        // The shop's main register is 10.0.0.2:1799 to the installation; its database (the
        // main register says "localhost") and the other services answer with an echo.
        ASSERT_TRUE(mMainRegister.Start(60)) << mMainRegister.Log();
        mServer.SetExtraSections(
            "[Installation.1004]\nDesc = Ost\nIp = 127.0.0.1\nPort = " +
            std::to_string(FreePort(SOCK_DGRAM)) + "\nKey = " + kKey +
            "\nMaster = 10.0.0.1\nMasterPort = 1799\nSsl = K\nTargets = localhost:22=" +
            SshService() + ", 10.0.0.1:1799=" + echo +
            ", 10.0.0.2:1799=127.0.0.1:" + std::to_string(mMainRegister.TcpPort()) +
            ", localhost:5432=" + echo + ", intranet:80=" + echo + ", web:80=" + mWeb.Address() +
            "\n[AdminTunnel]\nPort = " + std::to_string(mAdminPort) + "\nKey = " + kKey +
            "\nTargets = localhost:5432=" + AdminDatabase() +
            "\n[LoginTunnel]\nTargets = localhost:5910=" + echo + "\n");
        ASSERT_TRUE(mServer.Start(60)) << mServer.Log();
        // The stub tool: its arguments, one line per start.
        WriteWholeFile(mDir.File("tool"),
                       "#!/bin/sh\necho \"$*\" >> " + mDir.File("started") + "\n", 0755);
        mVpn.reset(new LoginVpn("testhost", "Tester", "Linux", 1, false));
        mVpn->SetDialogHandler(&mGui);
        mVpn->SetServer("127.0.0.1", mServer.TcpPort());
        mVpn->SetTls(mServer.Fingerprint().c_str(), "");
        mVpn->SetProgramDirectory((mDir.Path() + "/").c_str());
        mVpn->SetRemoteAdminPort(mAdminPort);
        mVpn->SetFileCopyDelay(0);
        mVpn->SetJournal(mDir.File("support-journal.jsonl").c_str());
        using Tool = TunnelPlan::Tool;
        for (auto tool : {Tool::kSsh, Tool::kFileCopy, Tool::kBrowser, Tool::kLoginDesktop})
            mVpn->SetToolCommand(tool, ToolCommand(tool).c_str());
        ASSERT_TRUE(mVpn->Start());
        ryMessage login(ryString("login"));
        login.SetField("user", "support");
        login.SetField("pwd", RemoteServerProcess::kSupportPassword);
        mVpn->PostMessage(login);
        ASSERT_TRUE(mGui.WaitFor("login"));
        mLoginReply = mGui.Last("login");
    }
    void TearDown() override {
        if (mVpn) {
            mVpn->StopLoop();
            EXPECT_TRUE(mVpn->WaitForEnd(15000));
        }
    }

    // Where the remote administration program's database is: the echo, unless a test has a
    // real one.
    virtual std::string AdminDatabase() { return mEcho.Address(); }
    // Where the installation's localhost:22 is: the echo, unless a test has a real sshd.
    virtual std::string SshService() { return mEcho.Address(); }
    // The command of a tool: the stub that records its arguments, unless a test runs the
    // real one.
    virtual std::string ToolCommand(TunnelPlan::Tool tool) {
        return mDir.File("tool") + " " + std::to_string(int(tool)) + " %s %d %i";
    }

    // The request the dialog posts for a tool of installation 1004.
    static ryMessage ToolRequest(const char* name, const char* useSsl) {
        ryMessage request{ryString(name)};
        request.SetField("instid", "1004");
        request.SetField("tunnelsrv", "127.0.0.1");
        request.SetField("mastersrv", "10.0.0.1");
        request.SetField("masterport", "1799");
        request.SetField("key", kKey);
        request.SetField("use_ssl", useSsl);
        request.SetField("host", "intranet");
        request.SetField("port", "80");
        return request;
    }

    // The lines the stub tool wrote, once there are count of them.
    std::vector<std::string> Started(size_t count) {
        std::vector<std::string> lines;
        WaitUntil([&] {
            lines.clear();
            std::string text = ReadWholeFile(mDir.File("started"));
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(text.substr(at, end - at));
            return lines.size() >= count;
        });
        return lines;
    }

    // Bytes through the local port come back from the echo behind the tunnel.
    static bool Reaches(int port) {
        Fd local = ConnectTcp(port);
        // A whole message: the main register's tunnel passes on only complete ones.
        const std::string hello = "hello through the tunnel\f";
        std::string answer;
        return local.Get() >= 0 && SendAll(local.Get(), hello.data(), hello.size()) &&
               ReadExactly(local.Get(), answer, hello.size()) && answer == hello;
    }

    TcpTarget mEcho{TcpTarget::Echo};
    // The shop's web page: answers one HTTP request.
    TcpTarget mWeb{[](int fd) {
        std::string request;
        char c;
        while (request.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1)
            request += c;
        const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                 "<html><body>Kassen-Weboberfl\xe4"
                                 "che</body></html>\n";
        SendAll(fd, page.data(), page.size());
    }};
    MainRegisterProcess mMainRegister;
    RemoteServerProcess mServer;
    TempDir mDir;
    GuiRecorder mGui;
    std::unique_ptr<LoginVpn> mVpn;
    ryMessage mLoginReply;
    int mAdminPort = 0;
};

TEST_F(LoginVpnTools, EachToolStartsOnAPortWhoseTunnelReachesItsService) {
    struct Case {
        const char* request;
        const char* useSsl;
        int tool;
    } cases[] = {
        {"startssh", "N", int(TunnelPlan::Tool::kSsh)},
        {"startssh", "J", int(TunnelPlan::Tool::kSsh)},
        {"startwinscp", "J", int(TunnelPlan::Tool::kFileCopy)},
        {"startbrowser", "N", int(TunnelPlan::Tool::kBrowser)},
        {"startbrowser", "J", int(TunnelPlan::Tool::kBrowser)},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        std::string where = std::string(c.request) + " use_ssl " + c.useSsl;
        mVpn->PostMessage(ToolRequest(c.request, c.useSsl));
        std::vector<std::string> lines = Started(++count);
        ASSERT_EQ(count, lines.size()) << where << "; dialog got " << mGui.Names().size();
        // "<tool> localhost <port> 1004"
        char host[64] = {};
        int tool = -1, port = 0, instId = 0;
        ASSERT_EQ(4, sscanf(lines.back().c_str(), "%d %63s %d %d", &tool, host, &port, &instId))
            << lines.back();
        EXPECT_EQ(c.tool, tool) << where;
        EXPECT_STREQ("localhost", host) << where;
        EXPECT_EQ(1004, instId) << where;
        EXPECT_TRUE(Reaches(port)) << where;
        // The dialog learns that the tool it asked for runs (it waits for no more).
        ASSERT_TRUE(mGui.WaitForCount("toolstarted", int(count))) << where;
        EXPECT_STREQ(c.request, mGui.Last("toolstarted").GetField("request").GetText());
    }
    EXPECT_EQ(0, mGui.Count("error"));
    // The server saw each as "startvpn" with the SSL wish.
    std::string log = mServer.Log();
    EXPECT_NE(std::string::npos, log.find("startvpn for installation 1004, TLS")) << log;
    EXPECT_NE(std::string::npos, log.find("startvpn for installation 1004, reliable UDP")) << log;
}

TEST_F(LoginVpnTools, ASecondMainRegisterTunnelReplacesTheFirst) {
    mVpn->PostMessage(ToolRequest("startvpn", "J"));
    ASSERT_TRUE(mGui.WaitFor("connected"));
    ryMessage first = mGui.Last("connected");
    EXPECT_STREQ("127.0.0.1", first.GetField("masterserver").GetText());
    int firstPort = first.GetField("masterport").ToInt();
    EXPECT_TRUE(Reaches(firstPort));
    mVpn->PostMessage(ToolRequest("startvpn", "N"));
    ASSERT_TRUE(mGui.WaitForCount("connected", 2));
    int secondPort = mGui.Last("connected").GetField("masterport").ToInt();
    EXPECT_NE(firstPort, secondPort);
    EXPECT_TRUE(Reaches(secondPort));
    EXPECT_LT(ConnectTcp(firstPort).Get(), 0) << "the first redirector is gone";
}

TEST_F(LoginVpnTools, TheLoginsDesktopGetsAKeyOfItsOwnOverTls) {
    ryMessage request{ryString("startloginvpn")};
    request.SetField("loginid", mLoginReply.GetField("loginid").GetText());
    request.SetField("tunnelsrv", "127.0.0.1");
    request.SetField("use_ssl", "J");
    mVpn->PostMessage(request);
    std::vector<std::string> lines = Started(1);
    ASSERT_EQ(1u, lines.size()) << "dialog got " << mGui.Names().size();
    int tool = -1, port = 0;
    ASSERT_EQ(2, sscanf(lines[0].c_str(), "%d localhost %d", &tool, &port)) << lines[0];
    EXPECT_EQ(int(TunnelPlan::Tool::kLoginDesktop), tool);
    EXPECT_TRUE(Reaches(port));
}

TEST_F(LoginVpnTools, RefusalsAndSilenceReachTheDialogAndStartNothing) {
    // An installation the server offers no tunnels for: its text.
    ryMessage refused = ToolRequest("startssh", "N");
    refused.SetField("instid", "1001");
    mVpn->PostMessage(refused);
    ASSERT_TRUE(mGui.WaitFor("error"));
    EXPECT_STREQ("Keine Tunnel zu dieser Installation",
                 mGui.Last("error").GetField("text").GetText());
    // Named as the dialog asked, not as the server was asked ("startvpn").
    EXPECT_STREQ("startssh", mGui.Last("error").GetField("request").GetText());
    // No reply in time.
    mVpn->SetTunnelTimeouts(15000, 0);
    mVpn->PostMessage(ToolRequest("startbrowser", "N"));
    ASSERT_TRUE(mGui.WaitForCount("error", 2));
    EXPECT_STREQ("Keine Antwort vom Server!", mGui.Last("error").GetField("text").GetText());
    EXPECT_TRUE(Started(0).empty());
}

TEST_F(LoginVpnTools, TheRemoteAdministrationProgramIsFetchedStartedAndItsEndReported) {
    // The program records its environment and ends.
    mServer.PutFile("RemoteAdmin",
                    "#!/bin/sh\nenv | grep '^MV_' | sort > \"$(dirname \"$0\")/admin-env\"\n");
    ryMessage request{ryString("startremoteadmin")};
    request.SetField("key", mLoginReply.GetField("key").GetText());
    request.SetField("use_ssl", "J");
    mVpn->PostMessage(request);
    ASSERT_TRUE(mGui.WaitFor("adminstarted")) << mGui.Last("error").GetField("text").GetText();
    std::string env;
    WaitUntil([&] { return !(env = ReadWholeFile(mDir.File("admin-env"))).empty(); });
    EXPECT_TRUE(mGui.WaitFor("admindied"));
    EXPECT_STREQ("startremoteadmin", mGui.Last("adminstarted").GetField("request").GetText());
    EXPECT_STREQ("startremoteadmin", mGui.Last("admindied").GetField("request").GetText());
    EXPECT_NE(std::string::npos, env.find("MV_DATABASE=remote\n")) << env;
    EXPECT_NE(std::string::npos, env.find("MV_USER=remote\n")) << env;
    size_t at = env.find("MV_SERVER=localhost:");
    ASSERT_NE(std::string::npos, at) << env;
    EXPECT_TRUE(Reaches(std::stoi(env.substr(at + 20)))) << "the database through its tunnel";
    EXPECT_EQ(std::string::npos, env.find("MV_PASSWD=")) << "an empty value is not set";
}

// The program folder may hold a blank or a semicolon: the program fetched there is started as
// one argument, not as the part of its path before the separator.
TEST_F(LoginVpnTools, TheRemoteAdministrationProgramStartsFromAFolderWithSeparatorsInItsName) {
    mServer.PutFile("RemoteAdmin", "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/started\"\n");
    int started = 0;
    for (const char* name : {"My Programs", "Kasse;Nord"}) {
        const std::string folder = mDir.File(name);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder;
        // Set while the worker waits for work; the request below takes it there.
        mVpn->SetProgramDirectory((folder + "/").c_str());
        ryMessage request{ryString("startremoteadmin")};
        request.SetField("key", mLoginReply.GetField("key").GetText());
        request.SetField("use_ssl", "J");
        mVpn->PostMessage(request);
        ASSERT_TRUE(mGui.WaitForCount("adminstarted", ++started))
            << name << ": " << mGui.Last("error").GetField("text").GetText();
        std::string line;
        EXPECT_TRUE(WaitUntil([&] { return !(line = ReadWholeFile(folder + "/started")).empty(); }))
            << name;
        EXPECT_EQ(folder + "/RemoteAdmin\n", line);
        EXPECT_TRUE(mGui.WaitForCount("admindied", started)) << name;
    }
    EXPECT_EQ(0, mGui.Count("error"));
}

} // namespace

namespace {

// "Verbinden": the shop's main register through its tunnel, used by the local-mode worker as
// in the shop; the database its answer names arrives as a local port that reaches it.
TEST_F(LoginVpnTools, TheMainRegisterThroughItsTunnelLogsInAndStartsTheProgram) {
    mMainRegister.PutFile("Morvana", "#!/bin/sh\nenv | grep '^MV_' > \"$(dirname \"$0\")/env\"\n");
    TempDir programs;
    LoginAdmin admin(false);
    admin.SetDialogHandler(&mGui);
    admin.SetProgramDirectory((programs.Path() + "/").c_str());
    ASSERT_TRUE(admin.Start());

    ryMessage connect = ToolRequest("startvpn", "N");
    connect.SetField("mastersrv", "10.0.0.2");
    mVpn->PostMessage(connect);
    ASSERT_TRUE(mGui.WaitFor("connected"));
    ryMessage login(ryString("startadmin"));
    login.SetField("masterserver", mGui.Last("connected").GetField("masterserver").GetText());
    login.SetField("masterport", mGui.Last("connected").GetField("masterport").GetText());
    login.SetField("mitarbnr", "1001");
    ryString pin("1234");
    pin.Scramble(true);
    login.SetField("pin", pin);
    admin.PostMessage(login);
    ASSERT_TRUE(mGui.WaitFor("admindied")) << mGui.Last("error").GetField("text").GetText();
    std::string env = ReadWholeFile(programs.File("env"));
    size_t at = env.find("MV_SERVER=localhost:");
    ASSERT_NE(std::string::npos, at) << env;
    EXPECT_TRUE(Reaches(std::stoi(env.substr(at + 20)))) << "the database through its tunnel";
    admin.StopLoop();
    EXPECT_TRUE(admin.WaitForEnd(10000));
}

} // namespace

namespace {

// The real programs as the tools: the OpenSSH client runs a command on the test's own sshd,
// and a client fetches the shop's web page, each through its tunnel.
class LoginVpnRealTools : public LoginVpnTools {
protected:
    void SetUp() override {
        if (access("/usr/bin/ssh", X_OK) != 0 || access("/usr/sbin/sshd", X_OK) != 0)
            GTEST_SKIP() << "OpenSSH is not installed (./run test installs it)";
        ASSERT_EQ("", mSshd.Start());
        WriteWholeFile(mDir.File("fetch"),
                       "#!/bin/bash\nexec 3<>\"/dev/tcp/$1/$2\"\n"
                       "printf 'GET / HTTP/1.0\\r\\nHost: %s\\r\\n\\r\\n' \"$1\" >&3\n"
                       "cat <&3 > " +
                           mDir.File("page") + "\n",
                       0755);
        LoginVpnTools::SetUp();
    }
    std::string SshService() override { return "127.0.0.1:" + std::to_string(mSshd.Port()); }
    std::string ToolCommand(TunnelPlan::Tool tool) override {
        if (tool == TunnelPlan::Tool::kSsh)
            return "ssh -F /dev/null -i " + mSshd.ClientKey() +
                   " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                   " -o LogLevel=ERROR -p %d " +
                   SshServer::User() + "@%s touch " + mDir.File("ssh-ran");
        if (tool == TunnelPlan::Tool::kBrowser)
            return mDir.File("fetch") + " %s %d";
        return LoginVpnTools::ToolCommand(tool);
    }

    SshServer mSshd;
};

TEST_F(LoginVpnRealTools, SshRunsACommandAndTheBrowserGetsThePage) {
    for (const char* ssl : {"N", "J"}) {
        unlink(mDir.File("ssh-ran").c_str());
        unlink(mDir.File("page").c_str());
        mVpn->PostMessage(ToolRequest("startssh", ssl));
        EXPECT_TRUE(WaitUntil([&] { return access(mDir.File("ssh-ran").c_str(), F_OK) == 0; }))
            << "use_ssl " << ssl << ": " << mGui.Last("error").GetField("text").GetText();
        ryMessage browse = ToolRequest("startbrowser", ssl);
        browse.SetField("host", "web");
        mVpn->PostMessage(browse);
        std::string page;
        EXPECT_TRUE(WaitUntil([&] {
            page = ReadWholeFile(mDir.File("page"));
            return page.find("</html>") != std::string::npos;
        })) << "use_ssl "
            << ssl;
        EXPECT_NE(std::string::npos, page.find("Kassen-Weboberfl\xe4"
                                               "che"))
            << page;
    }
}

} // namespace

namespace {

// The repository, from the test data folder inside it.
std::string SourceFile(const std::string& path) {
    return std::string(MORVANA_TESTDATA_DIR) + "/../../" + path;
}

// The demo's remote administration program against the real PostgreSQL of the demo services,
// through the remote administration tunnel.
class LoginVpnDatabase : public LoginVpnTools {
protected:
    void SetUp() override {
        if (access("/usr/lib/postgresql/15/bin/postgres", X_OK) != 0 ||
            access("/usr/bin/psql", X_OK) != 0)
            GTEST_SKIP() << "PostgreSQL 15 is not installed (./run test installs it)";
        // Not below the test's private folder: the database runs as nobody when we are root.
        char pattern[] = "/tmp/morvana-db-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mServices = pattern;
        mPgPort = FreePort(SOCK_STREAM);
        std::string output;
        EXPECT_EQ(0, RunShell(Services("start") + " database", output)) << output;
        LoginVpnTools::SetUp();
    }
    void TearDown() override {
        LoginVpnTools::TearDown();
        if (mServices.empty())
            return;
        std::string output;
        EXPECT_EQ(0, RunShell(Services("stop"), output)) << output;
        RunShell("rm -rf '" + mServices + "'", output);
    }
    std::string AdminDatabase() override { return "127.0.0.1:" + std::to_string(mPgPort); }
    std::string Services(const char* command) const {
        return "MORVANA_PG_PORT=" + std::to_string(mPgPort) + " bash '" +
               SourceFile("peers/demo/services.sh") + "' " + command + " '" + mServices + "'";
    }

    std::string mServices;
    int mPgPort = 0;
};

TEST_F(LoginVpnDatabase, TheDemoRemoteAdminReadsTheShopsThroughItsTunnel) {
    // The demo program, its output kept (it stays until it is ended, as the real one does).
    mServer.PutFile("RemoteAdmin", "#!/bin/sh\nexec '" +
                                       SourceFile("peers/demo/remotefiles/RemoteAdmin") + "' > '" +
                                       mDir.File("admin.out") + "' 2>&1\n");
    ryMessage request{ryString("startremoteadmin")};
    request.SetField("key", mLoginReply.GetField("key").GetText());
    request.SetField("use_ssl", "J");
    mVpn->PostMessage(request);
    ASSERT_TRUE(mGui.WaitFor("adminstarted")) << mGui.Last("error").GetField("text").GetText();
    std::string output;
    EXPECT_TRUE(WaitUntil([&] {
        output = ReadWholeFile(mDir.File("admin.out"));
        return output.find("RemoteAdmin: Datenbank") != std::string::npos;
    })) << output;
    EXPECT_NE(std::string::npos, output.find("Datenbank erreicht \xc3\xbc"
                                             "ber localhost:"))
        << output;
    EXPECT_NE(std::string::npos, output.find("Modehaus Berger")) << output;
}

} // namespace

namespace {

// A tool that ignores SIGTERM: the worker's end still ends it, within its bounded waits.
class LoginVpnStubbornTool : public LoginVpnTools {
protected:
    std::string ToolCommand(TunnelPlan::Tool tool) override {
        if (tool != TunnelPlan::Tool::kSsh)
            return LoginVpnTools::ToolCommand(tool);
        WriteWholeFile(mDir.File("stubborn"),
                       "#!/bin/sh\ntrap '' TERM\necho $$ > " + mDir.File("stubborn.pid") +
                           "\nwhile :; do sleep 0.1; done\n",
                       0755);
        return mDir.File("stubborn") + " %d";
    }
};

// A tool that fails after a tool that succeeded: the failure's status is logged with a log
// that takes only level 0 (the default mask), the success is not.
class LoginVpnFailingTool : public LoginVpnTools {
protected:
    void SetUp() override {
        ryLog::SetDefault(&mLog);
        LoginVpnTools::SetUp();
    }
    void TearDown() override {
        LoginVpnTools::TearDown();
        ryLog::SetDefault(nullptr);
    }
    std::string ToolCommand(TunnelPlan::Tool tool) override {
        if (tool != TunnelPlan::Tool::kFileCopy)
            return LoginVpnTools::ToolCommand(tool);
        WriteWholeFile(mDir.File("failing"), "#!/bin/sh\nexit 3\n", 0755);
        return mDir.File("failing") + " %d";
    }

    CapturedLog mLog;
};

TEST_F(LoginVpnFailingTool, ItsStatusIsLogged) {
    ASSERT_EQ(mLog.GetMask(), 0u);
    mVpn->PostMessage(ToolRequest("startssh", "N"));
    ASSERT_EQ(Started(1).size(), 1u);
    mVpn->PostMessage(ToolRequest("startwinscp", "N"));
    ASSERT_TRUE(WaitUntil([&] { return mLog.Contains("ended with status"); }));
    std::string line = mLog.LineWith({"ended with status"});
    EXPECT_NE(line.find("tool \"" + mDir.File("failing") + " "), std::string::npos) << line;
    EXPECT_NE(line.find("ended with status 3"), std::string::npos) << line;
    EXPECT_EQ(mLog.LineWith({"ended with status", mDir.File("tool").c_str()}), "");
}

bool Gone(int pid) {
    // Ended and reaped: no entry, or at most a zombie on its way out.
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST_F(LoginVpnStubbornTool, TheEndOfTheWorkerEndsIt) {
    mVpn->PostMessage(ToolRequest("startssh", "N"));
    std::string pid;
    ASSERT_TRUE(
        WaitUntil([&] { return !(pid = ReadWholeFile(mDir.File("stubborn.pid"))).empty(); }));
    mVpn->StopLoop();
    EXPECT_TRUE(mVpn->WaitForEnd(15000));
    mVpn.reset();
    EXPECT_TRUE(WaitUntil([&] { return Gone(std::stoi(pid)); }));
}

// The connections view's requests against the worker: each tool start is a line, bytes through
// its port are counted, a disconnect ends its program and frees its port, clearing forgets it.
class LoginVpnConnections : public LoginVpnTools {
protected:
    std::string ToolCommand(TunnelPlan::Tool tool) override {
        if (tool != TunnelPlan::Tool::kSsh)
            return LoginVpnTools::ToolCommand(tool);
        // A harmless program that stays until it is ended; its pid for the test.
        WriteWholeFile(mDir.File("sleeper"), "#!/bin/sh\necho $$ > \"$0.$1.pid\"\nexec sleep 60\n",
                       0755);
        return mDir.File("sleeper") + " %d";
    }

    // Posts request and returns the rows of the "connections" message that answers it.
    std::vector<RemoteConnections::Row> Ask(const ryMessage& request, ryMessage* answer = nullptr) {
        int before = mGui.Count("connections");
        mVpn->PostMessage(request);
        std::vector<RemoteConnections::Row> rows;
        for (int count = before + 1; mGui.WaitForCount("connections", count); ++count) {
            const ryMessage& message = mGui.Messages()[Index("connections", count)];
            if (message.GetField("request") == request.GetName()) {
                if (answer)
                    *answer = message;
                return ReadConnections(message);
            }
        }
        ADD_FAILURE() << "no answer to " << request.GetName().GetText();
        return rows;
    }
    // The position of the count-th message named name.
    size_t Index(const char* name, int count) const {
        int seen = 0;
        for (size_t i = 0; i < mGui.Messages().size(); ++i)
            if (mGui.Messages()[i].IsNamed(name) && ++seen == count)
                return i;
        return 0;
    }
};

TEST_F(LoginVpnConnections, ListCountDisconnectAndClear) {
    struct Case {
        const char* useSsl;
        const char* transport;
    } cases[] = {{"N", "UDP"}, {"J", "TLS"}};
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        ryMessage request = ToolRequest("startssh", c.useSsl);
        mVpn->PostMessage(request);
        ASSERT_TRUE(mGui.WaitForCount("toolstarted", ++count));
        // Pushed without being asked, after the tool started: the dialog's count is right.
        ASSERT_TRUE(mGui.WaitForCount("connections", count));
        EXPECT_EQ(std::to_string(count), mGui.Last("connections").GetField("count").GetText());
        EXPECT_FALSE(mGui.Last("connections").HasField("request"));
    }
    std::vector<RemoteConnections::Row> rows = Ask(ryMessage(ryString("connections")));
    ASSERT_EQ(2u, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].transport);
        // Named as the login's list of installations names it.
        EXPECT_STREQ("Ost", rows[i].start.installation.GetText());
        EXPECT_STREQ("SSH", rows[i].start.tool.GetText());
        EXPECT_STREQ(cases[i].transport, rows[i].start.transport.GetText());
        EXPECT_EQ(RemoteConnections::State::kConnecting, rows[i].state);
        EXPECT_TRUE(rows[i].running);
        EXPECT_GT(rows[i].since, 0);
    }
    EXPECT_NE(rows[0].id, rows[1].id);

    // Bytes through the reliable-UDP line: counted both ways.
    const int port = rows[0].start.port;
    ASSERT_TRUE(Reaches(port));
    RemoteConnections::Row udp;
    ASSERT_TRUE(WaitUntil([&] {
        udp = Ask(ryMessage(ryString("connections")))[0];
        return udp.down == 25;
    }));
    EXPECT_EQ(RemoteConnections::State::kOpen, udp.state);
    EXPECT_EQ(25, udp.up);

    std::string pid =
        ReadWholeFile(mDir.File(("sleeper." + std::to_string(port) + ".pid").c_str()));
    ASSERT_FALSE(pid.empty());
    ryMessage disconnect(ryString("disconnect"));
    disconnect.SetLongField("id", rows[0].id);
    ryMessage answer;
    rows = Ask(disconnect, &answer);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("1", std::string(answer.GetField("count").GetText()));
    EXPECT_EQ(RemoteConnections::State::kEnded, rows[0].state);
    EXPECT_STREQ(RemoteConnections::kUserEnded, rows[0].reason.GetText());
    EXPECT_FALSE(rows[0].running);
    EXPECT_EQ(25, rows[0].up);
    EXPECT_EQ(RemoteConnections::State::kConnecting, rows[1].state);
    EXPECT_TRUE(WaitUntil([&] { return Gone(std::stoi(pid)); }));
    EXPECT_LT(ConnectTcp(port).Get(), 0);
    // The other connection goes on.
    EXPECT_TRUE(Reaches(rows[1].start.port));

    ryMessage unknown(ryString("disconnect"));
    unknown.SetField("id", "999");
    mVpn->PostMessage(unknown);
    ASSERT_TRUE(mGui.WaitFor("error"));
    EXPECT_STREQ("disconnect", mGui.Last("error").GetField("request").GetText());

    rows = Ask(ryMessage(ryString("clearconnections")));
    ASSERT_EQ(1u, rows.size());
    EXPECT_STREQ("TLS", rows[0].start.transport.GetText());

    // The journal of the support work: both starts, the end with its figures, no secret.
    std::vector<ryJournalReader::Fields> records;
    std::string error;
    ryJournalReader reader;
    ASSERT_TRUE(reader.ReadFile(
        mDir.File("support-journal.jsonl").c_str(),
        [&](const ryJournalReader::Fields& record) { records.push_back(record); }, error));
    ASSERT_EQ(3u, records.size());
    const char* events[] = {"tool_start", "tool_start", "tool_end"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(events[i], records[i]["event"]) << i;
        EXPECT_EQ("support", records[i]["user"]) << i;
        EXPECT_EQ("Ost", records[i]["installation"]) << i;
        EXPECT_EQ("SSH", records[i]["tool"]) << i;
    }
    EXPECT_EQ("UDP", records[2]["transport"]);
    EXPECT_EQ("25", records[2]["bytes_sent"]);
    EXPECT_EQ("25", records[2]["bytes_received"]);
    EXPECT_EQ("ended", records[2]["result"]);
    EXPECT_EQ(RemoteConnections::kUserEnded, records[2]["reason"]);
    std::string text = ReadWholeFile(mDir.File("support-journal.jsonl"));
    EXPECT_EQ(std::string::npos, text.find(RemoteServerProcess::kSupportPassword));
    EXPECT_EQ(std::string::npos, text.find(kKey));
}

TEST_F(LoginVpnConnections, AToolThatEndsIsReportedUnasked) {
    // The stub browser records its arguments and ends at once.
    mVpn->PostMessage(ToolRequest("startbrowser", "N"));
    ASSERT_TRUE(WaitUntil([&] {
        mGui.Pump();
        std::vector<RemoteConnections::Row> rows = ReadConnections(mGui.Last("connections"));
        return rows.size() == 1 && rows[0].state == RemoteConnections::State::kEnded;
    }));
    const ryMessage& last = mGui.Last("connections");
    EXPECT_FALSE(last.HasField("request"));
    EXPECT_EQ("0", std::string(last.GetField("count").GetText()));
    std::vector<RemoteConnections::Row> rows = ReadConnections(last);
    EXPECT_STREQ("Browser", rows[0].start.tool.GetText());
    EXPECT_STREQ("Ost", rows[0].start.installation.GetText());
    EXPECT_STREQ(RemoteConnections::kProgramEnded, rows[0].reason.GetText());
}

} // namespace
