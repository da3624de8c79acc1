// morvana-tunnel: its command line read into settings, and the program itself run as a child
// process against TCP services on loopback.

#include "TunnelCommandLine.h"
#include "TunnelFixture.h"
#include "TunnelProgram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tunneltest;

namespace {

using Mode = TunnelCommandLine::Mode;

// The settings that matter for the mode, as one line that a table can name.
std::string Describe(const TunnelCommandLine::Settings& s) {
    // Help and version return at once, because Parse lets them win over every other option; no
    // other field means anything for them.
    if (s.mode == Mode::kHelp)
        return "help";
    if (s.mode == Mode::kVersion)
        return "version";
    // A negative lingerMs means no --linger was given. A given value is held in milliseconds, so
    // --linger=3600 shows as " linger 3600000".
    std::string linger = s.lingerMs < 0 ? "" : " linger " + std::to_string(s.lingerMs);
    if (s.mode == Mode::kServe) {
        // The key shows only as its byte count, or as the key file's path when it comes from a
        // file, so the table never holds key bytes; the test key shows as "key 32".
        std::string key =
            s.key ? "key " + std::to_string(s.key->GetByteCount()) : "key-file " + s.keyFile;
        // With a configuration file only its path and the key source are shown, since the port,
        // bind address, allowed targets and journal come from the file.
        if (!s.configPath.empty())
            return "serve config " + s.configPath + " " + key;
        std::string text =
            "serve " + std::to_string(s.servePort) + " bind " + s.bindAddress + " " + key;
        for (const std::string& entry : s.allowed)
            text += " allow " + entry;
        if (!s.journalPath.empty())
            text += " journal " + s.journalPath;
        return text + linger;
    }
    // Stdio and listen clients share the server and target part; stdio has no local port to show.
    std::string text = s.mode == Mode::kStdio ? "stdio" : "listen " + std::to_string(s.listenPort);
    text += " server " + s.serverHost + ":" + std::to_string(s.serverPort) + " target " +
            s.targetHost + ":" + std::to_string(s.targetPort);
    // Over TLS the key text itself is shown, because it is passed on as given rather than decoded;
    // an unset fingerprint or CA file shows as ''.
    if (!s.sslData.empty())
        return text + " ssl " + s.sslData + " key '" + s.key->GetText().GetText() + "' fp '" +
               s.fingerprint + "' ca '" + s.caFile + "'" + linger;
    // Without TLS the key was decoded, so only its byte count is shown.
    return text + " key " + std::to_string(s.key->GetByteCount()) + linger;
}

// A client's usual arguments followed by more.
Args Client(Args more) {
    // Every Client call starts from the same server, target and 32-byte key. A case that adds
    // --key again therefore yields "--key is given twice".
    Args args = {"--server", "127.0.0.1:4000", "--target", "localhost:22", "--key", kKeyBase64};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Args Serve(Args more) {
    // Serve starts a tunnel server on port 0 with the test key. Cases must add at least one
    // --allow, since Serve({}) alone fails with "missing --allow".
    Args args = {"--serve", "0", "--key", kKeyBase64};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(TunnelCommandLine, ReadsEveryWayToCallTheProgram) {
    const std::string client = " server 127.0.0.1:4000 target localhost:22";
    const struct {
        Args args;
        std::string expected;
    } cases[] = {
        {Client({}), "listen 0" + client + " key 32"},
        {Client({"--listen", "127.0.0.1:8022"}), "listen 8022" + client + " key 32"},
        {Client({"--listen=localhost:0"}), "listen 0" + client + " key 32"},
        {Client({"--listen", "9000"}), "listen 9000" + client + " key 32"},
        {Client({"--listen", "LOCALHOST"}), "listen 0" + client + " key 32"},
        {Client({"--listen", "127.0.0.1:"}), "listen 0" + client + " key 32"},
        {Client({"--stdio"}), "stdio" + client + " key 32"},
        {Client({"--stdio", "--linger", "0"}), "stdio" + client + " key 32 linger 0"},
        {Client({"--linger=3600"}), "listen 0" + client + " key 32 linger 3600000"},
        // Over TLS the key goes to the remote server as given.
        {Client({"--ssl", "inst-7", "--fingerprint", "AB:CD", "--cafile", "/etc/ca.pem"}),
         "listen 0" + client + " ssl inst-7 key '" + kKeyBase64 + "' fp 'AB:CD' ca '/etc/ca.pem'"},
        {{"--server", "h:1", "--target", "t:2", "--key",
          "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE", "--ssl", "i", "--stdio"},
         "stdio server h:1 target t:2 ssl i key 'QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE' fp "
         "'' ca ''"},
        // 16 bytes, unpadded: the least a cipher key can be.
        {{"--server=h:1", "--target=t:2", "--key=AAAAAAAAAAAAAAAAAAAAAA"},
         "listen 0 server h:1 target t:2 key 16"},
        {Serve({"--allow", "127.0.0.1:7"}), "serve 0 bind 127.0.0.1 key 32 allow 127.0.0.1:7"},
        {Serve({"--allow", "127.0.0.1:7", "--linger", "10"}),
         "serve 0 bind 127.0.0.1 key 32 allow 127.0.0.1:7 linger 10000"},
        {{"--allow", "localhost:22=127.0.0.1:2222", "--serve", "4000", "--bind", "0.0.0.0", "--key",
          kKeyBase64, "--allow", "db:5432"},
         "serve 4000 bind 0.0.0.0 key 32 allow localhost:22=127.0.0.1:2222 allow db:5432"},
        // The key from a file; the journal's path as given.
        {{"--serve", "0", "--key-file", "/run/k", "--allow", "h:1", "--journal", "j.jsonl"},
         "serve 0 bind 127.0.0.1 key-file /run/k allow h:1 journal j.jsonl"},
        // A configuration file makes it the tunnel server, which reads the rest from the file.
        {{"--config", "/etc/morvana/tunnel.conf", "--key-file", "/run/k"},
         "serve config /etc/morvana/tunnel.conf key-file /run/k"},
        {{"--key", kKeyBase64, "--config=t.conf"}, "serve config t.conf key 32"},
        // Help and version win over everything, even mistakes; the first of them counts.
        {{"--server", "nonsense", "-h"}, "help"},
        {{"--bogus", "--help"}, "help"},
        {{"--server", "nonsense", "--version"}, "version"},
        {{"--version", "--help"}, "version"},
        {{"--help", "--version"}, "help"},
    };
    // SCOPED_TRACE names the expected line, so a failure reports its case; ASSERT stops at the
    // first case Parse rejects and shows the parser's error.
    for (const auto& c : cases) {
        TunnelCommandLine::Settings settings;
        std::string error;
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(TunnelCommandLine::Parse(c.args, settings, error)) << error;
        EXPECT_EQ(c.expected, Describe(settings));
    }
}

// Every case must fail with exactly the named first fault, and no error text may contain
// kKeyBase64, even when the key's own value is the fault.
TEST(TunnelCommandLine, NamesTheFirstFaultWithoutEverShowingTheKey) {
    // This is the shared tail of HOST:PORT errors, used for a value with no port, port 0, a port
    // above 65535, an empty host or trailing letters after the port.
    const std::string notPort = "' is not HOST:PORT with a port from 1 to 65535";
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{}, "no arguments"},
        {Client({"--bogus"}), "unknown option '--bogus'"},
        {{"--server", "h:1", kKeyBase64}, "unexpected argument (every value follows its option)"},
        {{"--key"}, "--key needs a value"},
        {{"--server", "--key", kKeyBase64}, "--server needs a value"},
        {Client({"--listen="}), "--listen needs a value"},
        {Client({"--stdio=yes"}), "--stdio takes no value"},
        {Client({"--key", kKeyBase64}), "--key is given twice"},
        {{"--target", "t:2", "--key", kKeyBase64}, "missing --server"},
        {{"--server", "h:1", "--key", kKeyBase64}, "missing --target"},
        {{"--server", "h:1", "--target", "t:2"}, "missing --key"},
        {{"--server", "localhost", "--target", "t:2", "--key", kKeyBase64},
         "--server: 'localhost" + notPort},
        {{"--server", "h:1", "--target", "t:0", "--key", kKeyBase64}, "--target: 't:0" + notPort},
        {{"--server", "h:65536", "--target", "t:2", "--key", kKeyBase64},
         "--server: 'h:65536" + notPort},
        {{"--server", "h:1", "--target", ":22", "--key", kKeyBase64}, "--target: ':22" + notPort},
        {{"--server", "h:22x", "--target", "t:2", "--key", kKeyBase64},
         "--server: 'h:22x" + notPort},
        {Client({"--listen", "0", "--stdio"}), "--listen and --stdio exclude each other"},
        {Client({"--linger", "3601"}),
         "--linger: '3601' is not a number of seconds from 0 to 3600"},
        {Client({"--linger=-1"}), "--linger: '-1' is not a number of seconds from 0 to 3600"},
        {Client({"--linger", "2.5"}), "--linger: '2.5' is not a number of seconds from 0 to 3600"},
        {Client({"--listen", "0.0.0.0:80"}),
         "--listen: the local port is always on 127.0.0.1, not on '0.0.0.0'"},
        {Client({"--listen", "70000"}), "--listen: '70000' is not a port from 0 to 65535"},
        {Client({"--listen", "127.0.0.1:70000"}),
         "--listen: '70000' is not a port from 0 to 65535"},
        {{"--server", "h:1", "--target", "t:2", "--key", "q8Kf0Jw3!YQnR2mZt7vLx1c9DHeUaPbSg"},
         "--key is not Base64 text"},
        {{"--server", "h:1", "--target", "t:2", "--key", "QUJD="}, "--key is not Base64 text"},
        {{"--server", "h:1", "--target", "t:2", "--key", "AAAAAAAA"},
         "--key holds 6 bytes; at least 16 are needed"},
        // Over TLS as well: no server hands out such a key.
        {{"--server", "h:1", "--target", "t:2", "--key", "not Base64", "--ssl", "i"},
         "--key is not Base64 text"},
        {{"--server", "h:1", "--target", "t:2", "--key", "AAAAAAAA", "--ssl", "i"},
         "--key holds 6 bytes; at least 16 are needed"},
        {Client({"--fingerprint", "AB:CD"}), "--fingerprint needs --ssl"},
        {Client({"--cafile", "ca.pem"}), "--cafile needs --ssl"},
        {Client({"--allow", "h:1"}), "--allow needs --serve"},
        {Client({"--bind", "127.0.0.1"}), "--bind needs --serve"},
        {Serve({"--allow", "h:1", "--target", "t:2"}), "--target does not go with --serve"},
        {Serve({"--stdio", "--allow", "h:1"}), "--stdio does not go with --serve"},
        {{"--serve", "70000", "--key", kKeyBase64, "--allow", "h:1"},
         "--serve: '70000' is not a port from 0 to 65535"},
        {Serve({}), "missing --allow"},
        {{"--serve", "0", "--allow", "h:1"}, "missing --key or --key-file"},
        {{"--serve", "0", "--allow", "h:1", "--key", "QUJD"},
         "--key holds 3 bytes; at least 16 are needed"},
        {Serve({"--allow", "nohost"}),
         "--allow: 'nohost' is neither host:port nor host:port=host:port (port 1 to 65535)"},
        {Serve({"--allow", "h:1", "--allow", "H:1"}), "--allow: 'H:1' names H:1 a second time"},
        {Serve({"--allow", "h:1", "--bind", "localhost"}),
         "--bind: 'localhost' is not an IPv4 address"},
        {Serve({"--allow", "h:1", "--key-file", "k"}), "--key and --key-file exclude each other"},
        {Client({"--key-file", "k"}), "--key-file needs --serve"},
        {Client({"--journal", "j"}), "--journal needs --serve"},
        {Serve({"--allow", "h:1", "--journal", "/var/lib/"}),
         "--journal: '/var/lib/' names a folder, not a file"},
        // With a configuration file, each setting comes from the file only.
        {{"--config", "c"}, "missing --key or --key-file"},
        {{"--config", "c", "--key-file", "k", "--serve", "4000"},
         "--serve does not go with --config (the file gives it)"},
        {{"--config", "c", "--key-file", "k", "--allow", "h:1"},
         "--allow does not go with --config (the file gives it)"},
        {{"--config", "c", "--key-file", "k", "--linger", "3"},
         "--linger does not go with --config (the file gives it)"},
        {{"--config", "c", "--key-file", "k", "--journal", "/j"},
         "--journal does not go with --config (the file gives it)"},
        {{"--config", "c", "--key-file", "k", "--server", "h:1"},
         "--server does not go with --config"},
    };
    for (const auto& c : cases) {
        TunnelCommandLine::Settings settings;
        std::string error;
        SCOPED_TRACE(c.error);
        // Parse must return false and fill error, which is compared whole, not by prefix.
        EXPECT_FALSE(TunnelCommandLine::Parse(c.args, settings, error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(std::string::npos, error.find(kKeyBase64));
    }
}

// The key from the environment when the arguments give none; given both ways, the argument
// wins and a note says so, whichever way the argument is written.
TEST(TunnelCommandLine, TheKeyArgumentWinsOverTheEnvironment) {
    // 16 bytes: the settings tell which key was taken (the arguments' has 32).
    const char* const environment = "AAAAAAAAAAAAAAAAAAAAAA";
    // The note names the option that won, never a key; WithEnvironmentKey reports it through its
    // out parameter.
    const std::string note = "--key is given, so MORVANA_TUNNEL_KEY is not used";
    const Args noKey = {"--server", "h:1", "--target", "t:2"};
    const Args withKey = {"--server", "h:1", "--target", "t:2", "--key", kKeyBase64};
    const struct {
        Args args;
        const char* environmentKey;
        std::string expected;
        std::string note;
    } cases[] = {
        {noKey, environment, "listen 0 server h:1 target t:2 key 16", ""},
        {withKey, environment, "listen 0 server h:1 target t:2 key 32", note},
        {{"--key=" + std::string(kKeyBase64), "--server", "h:1", "--target", "t:2"},
         environment,
         "listen 0 server h:1 target t:2 key 32",
         note},
        {Serve({"--allow", "h:1"}), environment, "serve 0 bind 127.0.0.1 key 32 allow h:1", note},
        {{"--config", "c", "--key-file", "k"},
         environment,
         "serve config c key-file k",
         "--key-file is given, so MORVANA_TUNNEL_KEY is not used"},
        {withKey, "", "listen 0 server h:1 target t:2 key 32", ""},
        {withKey, nullptr, "listen 0 server h:1 target t:2 key 32", ""},
        {noKey, "", "missing --key", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // noted starts non-empty, so the test sees WithEnvironmentKey overwrite it, with "" when
        // no note applies.
        std::string noted = "left over";
        Args args = TunnelCommandLine::WithEnvironmentKey(c.args, c.environmentKey, noted);
        EXPECT_EQ(c.note, noted);
        // The note must never echo the environment's key text.
        EXPECT_EQ(std::string::npos, noted.find(environment));
        TunnelCommandLine::Settings settings;
        std::string error;
        bool parsed = TunnelCommandLine::Parse(args, settings, error);
        // A failed parse is compared by its error text, so one table holds both descriptions and
        // errors. For example, an empty environment key with no --key gives "missing --key".
        EXPECT_EQ(c.expected, parsed ? Describe(settings) : error);
    }
}

// A tunnel server given no key takes the one systemd hands it as a credential; a key given in
// the arguments or the environment comes first, and a client never takes it.
TEST(TunnelCommandLine, TheServerTakesTheCredentialWhenNoKeyIsGiven) {
    // With no key given elsewhere, a server reads the credential file "tunnel-key" inside this
    // directory.
    const char* const credentials = "/run/credentials/morvana-tunnel.service";
    const char* const environment = "AAAAAAAAAAAAAAAAAAAAAA";
    const struct {
        Args args;
        const char* environmentKey;
        const char* credentials;
        std::string expected;
    } cases[] = {
        {{"--config", "c"},
         nullptr,
         credentials,
         "serve config c key-file /run/credentials/morvana-tunnel.service/tunnel-key"},
        {{"--serve=0", "--allow", "h:1"},
         nullptr,
         "/run/c",
         "serve 0 bind 127.0.0.1 key-file /run/c/tunnel-key allow h:1"},
        {{"--config", "c", "--key-file", "/etc/k"},
         nullptr,
         credentials,
         "serve config c key-file /etc/k"},
        {{"--config", "c", "--key=" + std::string(kKeyBase64)},
         nullptr,
         credentials,
         "serve config c key 32"},
        {{"--config", "c"}, environment, credentials, "serve config c key 16"},
        {{"--config", "c"}, nullptr, "", "missing --key or --key-file"},
        {{"--config", "c"}, nullptr, nullptr, "missing --key or --key-file"},
        {{"--server", "h:1", "--target", "t:2"}, nullptr, credentials, "missing --key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string note;
        // The environment key is applied first and the credential after it, so a key from the
        // arguments or the environment comes first. For example, "/run/c" yields "key-file
        // /run/c/tunnel-key", while a client stays at "missing --key".
        Args args = TunnelCommandLine::WithCredentialKey(
            TunnelCommandLine::WithEnvironmentKey(c.args, c.environmentKey, note), c.credentials);
        TunnelCommandLine::Settings settings;
        std::string error;
        bool parsed = TunnelCommandLine::Parse(args, settings, error);
        EXPECT_EQ(c.expected, parsed ? Describe(settings) : error);
    }
}

// Two real child processes are used: a tunnel server that allows only the echo address, and a
// redirector through it on a local port chosen by the system.
TEST(TunnelCommandProcess, LocalPortReachesTheServiceThroughTheServerProcess) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program redirector(Through(server.port, echo.Address(), {"--listen", "127.0.0.1:0"}));
    // ReadPort's result must be positive; otherwise Errors carries what the child wrote to
    // standard error.
    int port = redirector.ReadPort();
    ASSERT_GT(port, 0) << redirector.Errors();

    // Two connections one after the other: the port serves every program that connects.
    for (uint32_t seed : {1u, 2u}) {
        // A different seed per pass keeps one connection from passing by reading bytes meant for
        // the other.
        const std::string bytes = Pattern(300 * 1024, seed);
        Fd local = ConnectTcp(port);
        // Writing runs on its own thread because 300 KiB each way can exceed the socket buffers.
        // Writing everything before reading could block both sides.
        std::thread writer([&] { SendAll(local.Get(), bytes.data(), bytes.size()); });
        std::string back;
        EXPECT_TRUE(ReadExactly(local.Get(), back, bytes.size()));
        writer.join();
        EXPECT_TRUE(back == bytes);
    }
    // Two passes must give exactly two connections at the echo, one per local connection.
    EXPECT_EQ(2, echo.Connections());
    // Each child must end with status 0 when waited on with its signal: SIGTERM for the
    // redirector, SIGINT for the server.
    EXPECT_EQ(0, redirector.Wait(SIGTERM)) << redirector.Errors();
    EXPECT_EQ(0, server.program.Wait(SIGINT)) << server.program.Errors();
}

TEST(TunnelCommandProcess, StdioCarriesInputToTheServiceAndItsAnswerToOutput) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program relay(Through(server.port, echo.Address(), {"--stdio"}));

    // More than the relay's buffers and the pipes hold: both directions must keep flowing.
    const std::string bytes = Pattern(1024 * 1024, 3);
    std::thread writer([&] {
        const char* cursor = bytes.data();
        for (size_t left = bytes.size(); left > 0;) {
            // The writer writes straight into the child's standard input while the main thread
            // reads its output; this concurrency is what keeps 1 MiB flowing through the pipes.
            ssize_t written = write(relay.Input(), cursor, left);
            // Any failure other than EINTR ends the writer; the reader then reports the shortfall.
            if (written <= 0 && errno != EINTR)
                return;
            // After an interrupted write the result is negative, so the clamp to 0 keeps the
            // cursor and count unchanged.
            cursor += std::max<ssize_t>(written, 0);
            left -= size_t(std::max<ssize_t>(written, 0));
        }
    });
    std::string back;
    EXPECT_TRUE(ReadExactly(relay.Output(), back, bytes.size()));
    writer.join();
    EXPECT_TRUE(back == bytes);

    // The end of input ends the connection to the service; the service's end ends the program.
    relay.CloseInput();
    std::string rest;
    // After that, output must reach its end with no further bytes, and the program must exit 0 by
    // itself, with no signal sent.
    EXPECT_TRUE(ReadUntilEnd(relay.Output(), rest));
    EXPECT_EQ("", rest);
    EXPECT_EQ(0, relay.Wait()) << relay.Errors();
    // The whole stdio session must have used exactly one connection to the service.
    EXPECT_TRUE(WaitUntil([&] { return echo.Connections() == 1; }));
    EXPECT_EQ(0, server.program.Wait(SIGTERM)) << server.program.Errors();
}

// The redirector asks for other, which the server was not given; the local connection must be
// closed, and neither echo may see a connection.
TEST(TunnelCommandProcess, ServerReachesNothingItWasNotAllowed) {
    TcpTarget allowed(&TcpTarget::Echo);
    TcpTarget other(&TcpTarget::Echo);
    ServerProcess server({allowed.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    Program redirector(Through(server.port, other.Address(), {}));
    int port = redirector.ReadPort();
    ASSERT_GT(port, 0) << redirector.Errors();

    Fd local = ConnectTcp(port);
    ASSERT_TRUE(SendAll(local.Get(), "hello", 5));
    // WaitForEnd must see the local side closed; "hello" is never answered.
    EXPECT_TRUE(WaitForEnd(local.Get()));
    EXPECT_EQ(0, other.Connections());
    EXPECT_EQ(0, allowed.Connections());
    EXPECT_EQ(0, redirector.Wait(SIGTERM));
    EXPECT_EQ(0, server.program.Wait(SIGTERM));
}

// The key given as "--key=" beside another in the environment: the argument's opens the
// tunnel, and standard error has one note.
TEST(TunnelCommandProcess, TheKeyArgumentWinsOverTheEnvironment) {
    TcpTarget echo(&TcpTarget::Echo);
    ServerProcess server({echo.Address()});
    ASSERT_GT(server.port, 0) << server.program.Errors();
    const std::string otherKey = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
    // The child also gets MORVANA_TUNNEL_KEY holding a different key. The echo answering proves
    // that the --key= argument opened the tunnel, since the server holds kKeyBase64.
    Program redirector({"--server", "127.0.0.1:" + std::to_string(server.port), "--target",
                        echo.Address(), "--key=" + std::string(kKeyBase64)},
                       {false, {"MORVANA_TUNNEL_KEY=" + otherKey}});
    int port = redirector.ReadPort();
    ASSERT_GT(port, 0) << redirector.Errors();
    Fd local = ConnectTcp(port);
    ASSERT_TRUE(SendAll(local.Get(), "hello", 5));
    std::string back;
    EXPECT_TRUE(ReadExactly(local.Get(), back, 5));
    EXPECT_EQ("hello", back);
    local.Reset();
    EXPECT_EQ(0, redirector.Wait(SIGTERM));
    // Standard error must be exactly this one line: the note is written once and shows no key.
    EXPECT_EQ("morvana-tunnel: --key is given, so MORVANA_TUNNEL_KEY is not used\n",
              redirector.Errors());
    EXPECT_EQ(0, server.program.Wait(SIGTERM)) << server.program.Errors();
}

// Command-line faults must end with status 2, and ports that cannot be opened with status 1. Each
// failure writes one line to standard error, never the key, and nothing to standard output.
TEST(TunnelCommandProcess, FailuresAreOneLineWithTheirStatus) {
    // Ports that are taken: the program cannot open its own there.
    TcpTarget tcpTaken(&TcpTarget::Echo);
    // Binding to loopback port 0 and reading the port back gives a UDP port that stays taken while
    // udpTaken is open, so --serve on it must fail.
    Fd udpTaken(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(udpTaken.Get(), reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, getsockname(udpTaken.Get(), reinterpret_cast<sockaddr*>(&address), &length));
    const std::string udpPort = std::to_string(ntohs(address.sin_port));
    const struct {
        Args args;
        int status;
        // start is the required prefix of standard error; the rest of the line may vary.
        const char* start;
    } cases[] = {
        {{"--bogus"}, 2, "morvana-tunnel: unknown option '--bogus'"},
        {Serve({}), 2, "morvana-tunnel: missing --allow"},
        {{"--server", "127.0.0.1:1", "--target", "t:2", "--key", "c2hvcnQ="},
         2,
         "morvana-tunnel: --key holds 5 bytes"},
        {Client({"--listen", "0", "--stdio"}), 2, "morvana-tunnel: --listen and --stdio"},
        {{"--serve", udpPort, "--key", kKeyBase64, "--allow", "h:1"},
         1,
         "morvana-tunnel: cannot open UDP port"},
        {Through(1, "t:2", {"--listen", std::to_string(tcpTaken.Port())}), 1,
         "morvana-tunnel: cannot open local port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Program program(c.args);
        // Input is closed at once, so a child that reads standard input does not wait on the test.
        program.CloseInput();
        EXPECT_EQ(c.status, program.Wait());
        std::string errors = program.Errors();
        // rfind with position 0 is a prefix test: it returns 0 only when errors starts with start.
        EXPECT_EQ(0u, errors.rfind(c.start, 0)) << errors;
        // Exactly one newline: the whole failure fits on one line.
        EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
        EXPECT_EQ(std::string::npos, errors.find(kKeyBase64));
        std::string output;
        EXPECT_TRUE(ReadUntilEnd(program.Output(), output));
        EXPECT_EQ("", output);
    }
}

// Started without any environment: no display, no key, nothing of the test's.
Program::Options Alone() {
    // emptyEnvironment starts the child with nothing from the test's environment, including any
    // MORVANA_TUNNEL_KEY.
    Program::Options options;
    options.emptyEnvironment = true;
    return options;
}

// With an empty environment, help must list every option, CREDENTIALS_DIRECTORY, SIGHUP and the
// ProxyCommand example. It must exit 0 and write nothing to standard error.
TEST(TunnelCommandProcess, HelpAndBareCallNeedNeitherDisplayNorNetwork) {
    Program help({"--help"}, Alone());
    std::string text;
    EXPECT_TRUE(ReadUntilEnd(help.Output(), text));
    EXPECT_EQ(0, help.Wait());
    for (const char* option :
         {"--server", "--key", "--target", "--listen", "--stdio", "--ssl", "--fingerprint",
          "--cafile", "--serve", "--allow", "--bind", "--config", "--key-file", "--journal",
          "CREDENTIALS_DIRECTORY", "SIGHUP", "ProxyCommand='morvana-tunnel --stdio"})
        EXPECT_NE(std::string::npos, text.find(option)) << option;
    EXPECT_EQ("", help.Errors());

    // Calling with no arguments is a usage fault: status 2 and standard error beginning with the
    // usage line.
    Program bare({}, Alone());
    EXPECT_EQ(2, bare.Wait());
    EXPECT_EQ(0u, bare.Errors().rfind("usage: morvana-tunnel", 0));
}

// The version of the project, as the package is named after it.
TEST(TunnelCommandProcess, VersionIsTheProjectsAndNeedsNothingElse) {
    Program version({"--version"}, Alone());
    std::string text;
    EXPECT_TRUE(ReadUntilEnd(version.Output(), text));
    EXPECT_EQ(0, version.Wait());
    // The output must be the macro MORVANA_PROJECT_VERSION's text plus one newline, and nothing
    // else.
    EXPECT_EQ(std::string(MORVANA_PROJECT_VERSION) + "\n", text);
    EXPECT_EQ("", version.Errors());
}

// What the help and the manual page show to copy keeps the key out of the arguments, which
// every user of the machine can read: their examples take it from the environment.
TEST(TunnelCommandLine, ExamplesKeepTheKeyOutOfTheArguments) {
    const std::string help = TunnelCommandLine::Usage();
    // Only the text after "Examples" is searched, so the option list before it may still name
    // --key.
    const size_t examples = help.find("Examples");
    ASSERT_NE(std::string::npos, examples);
    EXPECT_NE(std::string::npos, help.find("export MORVANA_TUNNEL_KEY=", examples));
    EXPECT_EQ(std::string::npos, help.find("--key", examples)) << help.substr(examples);

    // The manual page is found relative to the test data folder, two levels up, under dist/man.
    std::ifstream file(std::string(MORVANA_TESTDATA_DIR) + "/../../dist/man/morvana-tunnel.1");
    ASSERT_TRUE(file.is_open());
    // The lines shown as they are (between .nf and .fi) of the EXAMPLES section.
    std::string line, shown;
    bool inExamples = false, literal = false;
    while (std::getline(file, line)) {
        // Each .SH line starts a section and sets inExamples only for EXAMPLES, and .nf and .fi
        // switch literal on and off. Other lines are kept only when both hold, so a .nf block
        // under .SH OPTIONS is skipped.
        if (line.rfind(".SH", 0) == 0)
            inExamples = line == ".SH EXAMPLES";
        else if (line == ".nf" || line == ".fi")
            literal = line == ".nf";
        else if (inExamples && literal)
            shown += line + "\n";
    }
    EXPECT_NE(std::string::npos, shown.find("export MORVANA_TUNNEL_KEY=")) << shown;
    EXPECT_NE(std::string::npos, shown.find("ProxyCommand")) << shown;
    // In the roff source a hyphen is written \-, so --key appears as \-\-key; the search text
    // doubles the backslashes for C++.
    EXPECT_EQ(std::string::npos, shown.find("\\-\\-key")) << shown;
}

} // namespace
