// The tunnel server's configuration file and key file: what a file gives, every kind of
// mistake with the line it is on, the settings a reload cannot change, and the key's file.

#include "TunnelServiceConfig.h"

#include "TunnelFixture.h"
#include "TunnelProgram.h"
#include "TunnelServiceFiles.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace tunneltest;

namespace {

std::string Describe(const TunnelServiceConfig::Settings& s) {
    std::string text = "port " + std::to_string(s.port) + " bind " + s.bindAddress;
    for (const std::string& entry : s.allowed)
        text += " allow " + entry;
    if (s.lingerMs >= 0)
        text += " linger " + std::to_string(s.lingerMs);
    if (!s.journalPath.empty())
        text += " journal " + s.journalPath;
    return text;
}

TEST(TunnelServiceConfig, ReadsWhatAFileWrittenByHandGives) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"port = 4000\nallow = localhost:22\n", "port 4000 bind 127.0.0.1 allow localhost:22"},
        {"# Morvana tunnel server\n"
         "\n"
         "port = 4000\n"
         "bind = 0.0.0.0\n"
         "  # the shop's SSH server and main register\n"
         "allow = localhost:22=127.0.0.1:22\n"
         "allow = kasse.local:5432\n"
         "linger = 3\n"
         "journal = /var/lib/morvana-tunnel/journal.jsonl\n",
         "port 4000 bind 0.0.0.0 allow localhost:22=127.0.0.1:22 allow kasse.local:5432 "
         "linger 3000 journal /var/lib/morvana-tunnel/journal.jsonl"},
        // Blanks and tabs around keys and values, no final line end, CR LF line ends.
        {"\tport=0\r\n allow\t=  h:1  \r\nallow = h:2",
         "port 0 bind 127.0.0.1 allow h:1 allow h:2"},
        // One line may list entries as --allow does; leading zeros as ports are read anywhere.
        {"allow = a:1, b:2;c:3\nport = 04000\nlinger = 0\n",
         "port 4000 bind 127.0.0.1 allow a:1, b:2;c:3 linger 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TunnelServiceConfig::Settings settings;
        TunnelServiceConfig::Fault fault;
        ASSERT_TRUE(TunnelServiceConfig::Parse(c.text, settings, fault)) << fault.what;
        EXPECT_EQ(c.expected, Describe(settings));
    }
}

TEST(TunnelServiceConfig, NamesTheLineAndTheFaultOfABadFile) {
    const std::string good = "port = 4000\nallow = h:1\n";
    const struct {
        std::string text;
        int line;
        std::string what;
    } cases[] = {
        {"", 0, "no port line"},
        {"# nothing but a comment\n\n", 0, "no port line"},
        {"port = 4000\n", 0, "no allow line: the server would reach nothing"},
        {good + "prot = 4001\n", 3,
         "unknown key 'prot' (known: port, bind, allow, linger, journal)"},
        {"port = 4000\n# a comment\nport = 4000\nallow = h:1\n", 3,
         "port is given a second time (first on line 1)"},
        {good + "bind = 0.0.0.0\nbind = 10.0.0.1\n", 4,
         "bind is given a second time (first on line 3)"},
        {"port = 70000\nallow = h:1\n", 1, "port: '70000' is not a port from 0 to 65535"},
        // No comments after a value.
        {"port = 4000 # the shops' port\n", 1,
         "port: '4000 # the shops' port' is not a port from 0 to 65535"},
        {good + "bind = localhost\n", 3, "bind: 'localhost' is not an IPv4 address"},
        {"port = 4000\nallow = nohost\n", 2,
         "allow: 'nohost' is neither host:port nor host:port=host:port (port 1 to 65535)"},
        // An address allowed on two lines.
        {good + "allow = H:1=127.0.0.1:22\n", 3,
         "allow: 'H:1=127.0.0.1:22' names H:1 a second time"},
        {good + "linger = 3601\n", 3, "linger: '3601' is not a number of seconds from 0 to 3600"},
        {good + "journal = journal.jsonl\n", 3, "journal: 'journal.jsonl' is not an absolute path"},
        {good + "journal = /var/lib/morvana-tunnel/\n", 3,
         "journal: '/var/lib/morvana-tunnel/' names a folder, not a file"},
        {"port = 4000\nallow h:1\n", 2, "no '=' (each line is \"key = value\")"},
        {"port = 4000\n = h:1\n", 2, "no key before '='"},
        {"port =\nallow = h:1\n", 1, "port has no value"},
        // Nothing of it reaches the log.
        {good + "allow = h:2\x1b[2J\n", 3, "a control character"},
        {"\r\n# lines counted across CR LF\r\n\r\nport = x\r\n", 4,
         "port: 'x' is not a port from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TunnelServiceConfig::Settings settings;
        TunnelServiceConfig::Fault fault;
        EXPECT_FALSE(TunnelServiceConfig::Parse(c.text, settings, fault));
        EXPECT_EQ(c.line, fault.line);
        EXPECT_EQ(c.what, fault.what);
    }
}

std::string RepositoryFile(const std::string& path) {
    std::ifstream file(std::string(MORVANA_TESTDATA_DIR) + "/../../" + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The unit and the example the package ships fit the program: the unit starts it on the file
// it reads by default and hands over the key under the name it looks for; the example is a
// good file whose journal lies in the one folder the unit lets the server write.
TEST(TunnelServiceConfig, TheShippedUnitAndExampleFitTheProgram) {
    const std::string unit = RepositoryFile("dist/systemd/morvana-tunnel.service");
    const std::string lines[] = {
        "ExecStart=/usr/bin/morvana-tunnel --config " +
            std::string(TunnelServiceConfig::kDefaultPath) + "\n",
        "LoadCredential=" + std::string(TunnelCommandLine::kCredentialKeyName) + ":",
        "ExecReload=kill -HUP $MAINPID\n",
        "StateDirectory=morvana-tunnel\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(std::string::npos, unit.find("\n" + line)) << line;

    TunnelServiceConfig::Settings settings;
    TunnelServiceConfig::Fault fault;
    ASSERT_TRUE(
        TunnelServiceConfig::Parse(RepositoryFile("dist/systemd/tunnel.conf"), settings, fault))
        << fault.line << ": " << fault.what;
    EXPECT_EQ("port 4000 bind 0.0.0.0 allow localhost:22=127.0.0.1:22 allow "
              "localhost:5900=127.0.0.1:5900 journal /var/lib/morvana-tunnel/journal.jsonl",
              Describe(settings));
}

// A reload takes the allowed targets only; the rest is told as waiting for a restart.
TEST(TunnelServiceConfig, ReloadNotesWhatOnlyARestartChanges) {
    TunnelCommandLine::Settings running;
    running.servePort = 4000;
    running.bindAddress = "0.0.0.0";
    running.lingerMs = 3000;
    running.allowed = {"h:1"};
    const std::string same = "port = 4000\nbind = 0.0.0.0\nlinger = 3\n";
    const struct {
        std::string text;
        std::string notes;
    } cases[] = {
        {same + "allow = h:2\nallow = h:3\n", ""},
        {"port = 4001\nbind = 0.0.0.0\nlinger = 3\nallow = h:1\n",
         "port 4001 takes effect at a restart (now 4000)|"},
        {"port = 4000\nallow = h:1\njournal = /var/lib/j.jsonl\n",
         "bind 127.0.0.1 takes effect at a restart (now 0.0.0.0)|"
         "linger unset takes effect at a restart (now 3)|"
         "journal /var/lib/j.jsonl takes effect at a restart (now unset)|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TunnelServiceConfig::Settings file;
        TunnelServiceConfig::Fault fault;
        ASSERT_TRUE(TunnelServiceConfig::Parse(c.text, file, fault)) << fault.what;
        std::string notes;
        for (const std::string& note : TunnelServiceConfig::RestartNotes(running, file))
            notes += note + "|";
        EXPECT_EQ(c.notes, notes);
    }
}

// The key file as an editor, "echo" or systemd's credential leave it, and each way it can be
// unusable: one line naming the file, never the key.
TEST(TunnelServiceFiles, ReadsTheKeyFileAndNamesWhatIsWrongWithIt) {
    TempFolder folder;
    const std::string key = kKeyBase64;
    const struct {
        std::string name;
        bool written;
        std::string content;
        std::string expected;
    } cases[] = {
        {"plain", true, key, "32 bytes"},
        {"line", true, key + "\n", "32 bytes"},
        {"crlf", true, key + "\r\n", "32 bytes"},
        {"short", true, "AAAAAAAA\n", "the key in DIR/short holds 6 bytes; at least 16 are needed"},
        {"two-lines", true, key + "\n\n", "the key in DIR/two-lines is not Base64 text"},
        {"blank-before", true, " " + key, "the key in DIR/blank-before is not Base64 text"},
        {"empty", true, "", "the key in DIR/empty is not Base64 text"},
        {"huge", true, std::string(TunnelServiceFiles::kMaxKeyBytes + 1, 'A'),
         "cannot read the key file DIR/huge: larger than 4096 bytes"},
        {"missing", false, "", "cannot read the key file DIR/missing: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written)
            folder.Put(c.name, c.content);
        std::optional<TunnelKey> read;
        std::string error;
        bool ok = TunnelServiceFiles::ReadKey(folder.Path(c.name), read, error);
        std::string got = ok ? std::to_string(read->GetByteCount()) + " bytes" : error;
        size_t at = got.find(folder.Path());
        if (at != std::string::npos)
            got.replace(at, folder.Path().size(), "DIR");
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(std::string::npos, error.find(key));
        if (ok) {
            EXPECT_STREQ(kKeyBase64, read->GetText().GetText());
        }
    }
}

} // namespace
