// The tunnel server as a service: its key from systemd's credential, its settings from the
// configuration file, and SIGHUP, which hands it new allowed targets while tunnels stay open.

#include "TunnelFixture.h"
#include "TunnelProgram.h"
#include "ryJournalReader.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using namespace tunneltest;

namespace {

// Sends text on a connection through a tunnel to an echo service and reads as much back.
std::string Echoed(const Fd& connection, const std::string& text) {
    std::string back;
    if (!SendAll(connection.Get(), text.data(), text.size()) ||
        !ReadExactly(connection.Get(), back, text.size()))
        return "(no answer)";
    return back;
}

// A connection through redirector whose tunnel the server refuses: closed without an answer.
bool Refused(const RedirectSrv& redirector) {
    Fd connection = ConnectTcp(redirector.GetPort());
    return SendAll(connection.Get(), "x", 1) && WaitForEnd(connection.Get());
}

std::string Config(int port, const std::string& more) {
    return "# written by the test\nport = " + std::to_string(port) + "\n" + more;
}

// Another thread hands the table over, as morvana-tunnel's main thread does; the server's
// task swaps it in between sessions.
TEST(UDTTunnelSrv, ReplacedTargetsGoForNewTunnelsWhileOpenOnesGoOn) {
    TcpTarget kept(&TcpTarget::Echo);
    TcpTarget added(&TcpTarget::Echo);
    SharedLog log;
    auto server = StartTunnelServer(kept.Address(), &log);
    auto toKept = StartRedirector(server->GetPort(), "127.0.0.1", kept.Port());
    Fd open = ConnectTcp(toKept->GetPort());
    ASSERT_EQ("one", Echoed(open, "one"));

    TunnelTargets table;
    ryString error;
    ASSERT_TRUE(table.Add(added.Address().c_str(), error));
    std::thread([&] { server->ReplaceTargets(table); }).join();
    ASSERT_TRUE(
        log.WaitFor("1 allowed target(s) from now on; 1 open tunnel(s) go on", kPatienceMs));

    EXPECT_EQ("two", Echoed(open, "two"));
    EXPECT_TRUE(Refused(*toKept));
    EXPECT_EQ(1, kept.Connections());
    auto toAdded = StartRedirector(server->GetPort(), "127.0.0.1", added.Port());
    Fd fresh = ConnectTcp(toAdded->GetPort());
    EXPECT_EQ("three", Echoed(fresh, "three"));
}

// What the unit does: no key in the arguments or the environment, the key in
// $CREDENTIALS_DIRECTORY/tunnel-key, the settings in the file.
TEST(TunnelServiceProcess, ServesWithTheKeyFromTheCredentialsDirectory) {
    TcpTarget echo(&TcpTarget::Echo);
    TempFolder credentials;
    credentials.Put("tunnel-key", std::string(kKeyBase64) + "\n");
    TempFolder etc;
    TempFolder state;
    const std::string config =
        etc.Put("tunnel.conf", Config(0, "allow = " + echo.Address() +
                                             "\njournal = " + state.Path("journal.jsonl")));
    Program::Options options;
    options.emptyEnvironment = true;
    options.environment = {"CREDENTIALS_DIRECTORY=" + credentials.Path()};
    Program server({"--config", config}, options);
    int port = server.ReadPort();
    ASSERT_GT(port, 0) << server.Errors();

    auto redirector = StartRedirector(port, "127.0.0.1", echo.Port());
    Fd connection = ConnectTcp(redirector->GetPort());
    EXPECT_EQ("hello", Echoed(connection, "hello"));
    EXPECT_EQ(0, server.Wait(SIGTERM));
    EXPECT_EQ("", server.Errors());
    // The service's journal: the tunnel with its bytes, ended with the server.
    std::vector<ryJournalReader::Fields> records;
    std::string error;
    ryJournalReader reader;
    ASSERT_TRUE(reader.ReadFile(
        state.Path("journal.jsonl").c_str(),
        [&](const ryJournalReader::Fields& record) { records.push_back(record); }, error))
        << error;
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("tunnel_open", records[0]["event"]);
    EXPECT_EQ("tunnel server", records[0]["server"]);
    EXPECT_EQ(echo.Address(), records[0]["target"]);
    EXPECT_EQ("tunnel_close", records[1]["event"]);
    EXPECT_EQ("5", records[1]["bytes_to_target"]);
    EXPECT_EQ("5", records[1]["bytes_from_target"]);
    EXPECT_EQ("server stopped", records[1]["end"]);
}

// A key or configuration file that cannot be used stops the start with one line naming the
// file (and the line), status 2, and never the key.
TEST(TunnelServiceProcess, UnusableFilesStopTheStartInOneLine) {
    TempFolder folder;
    const std::string dir = folder.Path();
    const std::string good = folder.Put("good.conf", Config(0, "allow = 127.0.0.1:7\n"));
    const std::string bad = folder.Put("bad.conf", Config(0, "allow = 127.0.0.1:7\nprot = 1\n"));
    TempFolder noKey;
    TempFolder badKey;
    badKey.Put("tunnel-key", std::string(kKeyBase64).substr(0, 20) + "!\n");
    TempFolder shortKey;
    shortKey.Put("tunnel-key", "AAAAAAAA\n");
    TempFolder goodKey;
    goodKey.Put("tunnel-key", kKeyBase64);
    const struct {
        Args args;
        std::string credentials;
        std::string error;
    } cases[] = {
        {{"--config", good},
         noKey.Path(),
         "cannot read the key file " + noKey.Path("tunnel-key") + ": No such file or directory"},
        {{"--config", good},
         badKey.Path(),
         "the key in " + badKey.Path("tunnel-key") + " is not Base64 text"},
        {{"--config", good},
         shortKey.Path(),
         "the key in " + shortKey.Path("tunnel-key") + " holds 6 bytes; at least 16 are needed"},
        {{"--config", good, "--key-file", dir},
         goodKey.Path(),
         "cannot read the key file " + dir + ": Is a directory"},
        {{"--config", bad},
         goodKey.Path(),
         bad + ":4: unknown key 'prot' (known: port, bind, allow, linger, journal)"},
        {{"--config", folder.Path("none.conf")},
         goodKey.Path(),
         "cannot read " + folder.Path("none.conf") + ": No such file or directory"},
        {{"--config", good}, "", "missing --key or --key-file (see --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Program::Options options;
        options.emptyEnvironment = true;
        if (!c.credentials.empty())
            options.environment = {"CREDENTIALS_DIRECTORY=" + c.credentials};
        Program program(c.args, options);
        EXPECT_EQ(2, program.Wait());
        EXPECT_EQ("morvana-tunnel: " + c.error + "\n", program.Errors());
        std::string output;
        EXPECT_TRUE(ReadUntilEnd(program.Output(), output));
        EXPECT_EQ("", output);
    }
}

// SIGHUP reads the file again: a tunnel open before goes on carrying, a target the file no
// longer allows is refused and one it adds is reached, a new port waits for a restart, and a
// file that cannot be read leaves the table as it was, saying why in one line.
TEST(TunnelServiceProcess, SighupReadsTheAllowedTargetsAgainAndKeepsOpenTunnels) {
    TcpTarget first(&TcpTarget::Echo);
    TcpTarget second(&TcpTarget::Echo);
    TempFolder etc;
    const std::string config = etc.Put("tunnel.conf", Config(0, "allow = " + first.Address()));
    Program server({"--config", config}, ServerProcess::KeyOnly());
    int port = server.ReadPort();
    ASSERT_GT(port, 0) << server.Errors();
    auto toFirst = StartRedirector(port, "127.0.0.1", first.Port());
    auto toSecond = StartRedirector(port, "127.0.0.1", second.Port());
    Fd open = ConnectTcp(toFirst->GetPort());
    ASSERT_EQ("before", Echoed(open, "before"));
    EXPECT_TRUE(Refused(*toSecond));

    etc.Put("tunnel.conf", Config(4001, "allow = " + second.Address()));
    kill(server.Pid(), SIGHUP);
    const std::string taken = "1 allowed target(s) from now on; 1 open tunnel(s) go on";
    ASSERT_TRUE(WaitUntil([&] { return server.CountErrorLines(taken) == 1; })) << server.Errors();
    EXPECT_EQ(1, server.CountErrorLines(config + ": port 4001 takes effect at a restart (now 0)"))
        << server.Errors();
    EXPECT_EQ("after", Echoed(open, "after"));
    EXPECT_TRUE(Refused(*toFirst));
    EXPECT_EQ(1, first.Connections());
    Fd fresh = ConnectTcp(toSecond->GetPort());
    EXPECT_EQ("added", Echoed(fresh, "added"));

    etc.Put("tunnel.conf", Config(0, "allow = " + first.Address() + "\nbind = localhost\n"));
    kill(server.Pid(), SIGHUP);
    const std::string why = config +
                            ":4: bind: 'localhost' is not an IPv4 address; the allowed targets "
                            "stay as they were";
    ASSERT_TRUE(WaitUntil([&] { return server.CountErrorLines(why) == 1; })) << server.Errors();
    EXPECT_EQ(1, server.CountErrorLines("allowed target(s) from now on"));
    EXPECT_EQ("still", Echoed(open, "still"));
    EXPECT_TRUE(Refused(*toFirst));
    Fd again = ConnectTcp(toSecond->GetPort());
    EXPECT_EQ("kept", Echoed(again, "kept"));

    open.Reset();
    fresh.Reset();
    again.Reset();
    EXPECT_EQ(0, server.Wait(SIGTERM)) << server.Errors();
}

} // namespace
