/*
 * Turns the argument vector into Settings in two passes: Collect checks each argument against the
 * option table and gathers values by name, rejecting unknown, valueless or repeated options; then
 * either the server parse (--serve or --config) or the client parse checks which options go
 * together and validates each value, filling settings and stopping at the first error message.
 * Help and version are answered before collecting. Two helpers add a key option from the
 * environment or from a credentials directory when the arguments give none.
 */
#include "TunnelCommandLine.h"

#include "TunnelKey.h"
#include "TunnelTargets.h"
#include "ryHostPort.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <strings.h>

namespace {

using Settings = TunnelCommandLine::Settings;
// Each option as given: its values in order ("" for a flag).
using Given = std::map<std::string, std::vector<std::string>>;

// takesValue false marks a flag, stored with an empty value; repeatable lets an option occur more
// than once, which only --allow does.
struct Option {
    const char* name;
    bool takesValue;
    bool repeatable;
};

// Every long name Collect accepts; --help, -h and --version are not here, because Parse answers
// them before collecting.
const Option kOptions[] = {
    {"--server", true, false},      {"--key", true, false},      {"--target", true, false},
    {"--listen", true, false},      {"--stdio", false, false},   {"--ssl", true, false},
    {"--fingerprint", true, false}, {"--cafile", true, false},   {"--serve", true, false},
    {"--allow", true, true},        {"--bind", true, false},     {"--linger", true, false},
    {"--config", true, false},      {"--key-file", true, false}, {"--journal", true, false},
};
// Each of these ends ParseServe with an error, e.g. "--target does not go with --serve".
const char* const kClientOnly[] = {"--server", "--target",      "--listen", "--stdio",
                                   "--ssl",    "--fingerprint", "--cafile"};
// Client parsing refuses these with "needs --serve"; --key is in neither list because both sides
// take it.
const char* const kServeOnly[] = {"--allow", "--bind", "--key-file", "--journal"};
// What the configuration file gives: one place for each setting.
const char* const kFromConfig[] = {"--serve", "--allow", "--bind", "--linger", "--journal"};

// A linear search by exact name; null for anything not in the table.
const Option* FindOption(const std::string& name) {
    for (const Option& option : kOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool Has(const Given& given, const char* name) {
    return given.count(name) > 0;
}

// Only the first value; callers test Has first, since at() throws std::out_of_range for an absent
// name.
const std::string& Value(const Given& given, const char* name) {
    return given.at(name).front();
}

bool IsHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

// Splits "--name=value"; a value in the next argument is taken by the caller.
bool SplitInline(std::string& name, std::string& value) {
    // e.g. "--linger=5" gives "--linger" and "5"; "--key=abc==" splits at the first '=', so a
    // Base64 value keeps its padding; "x=1" has no leading dashes and is left whole.
    size_t equals = name.find('=');
    if (name.rfind("--", 0) != 0 || equals == std::string::npos)
        return false;
    value = name.substr(equals + 1);
    name.resize(equals);
    return true;
}

// One option and its value at arguments[i] (i moves past a separate value).
bool CollectOne(const std::vector<std::string>& arguments, size_t& i, Given& given,
                std::string& error) {
    // name starts as the whole argument and is cut down to the option name when the value is
    // inline.
    std::string name = arguments[i];
    std::string value;
    bool inlineValue = SplitInline(name, value);
    const Option* option = FindOption(name);
    if (!option) {
        // Only option names are echoed: a stray value might be the key.
        error = name[0] == '-' ? "unknown option '" + name + "'"
                               : "unexpected argument (every value follows its option)";
        return false;
    }
    // A flag with "=value" is refused, e.g. "--stdio=1".
    if (!option->takesValue && inlineValue) {
        error = name + " takes no value";
        return false;
    }
    // The next argument becomes the value only when one remains; at the end the value stays empty
    // and the check below reports it.
    if (option->takesValue && !inlineValue && i + 1 < arguments.size())
        value = arguments[++i];
    // "--server --key ..." lacks the server, rather than naming a server "--key".
    if (option->takesValue && (value.empty() || value.rfind("--", 0) == 0)) {
        // The same test refuses an inline value, so "--server=--x" fails too.
        error = name + " needs a value";
        return false;
    }
    // Checked by the table's name, so "--bind a --bind=b" is caught whichever form is used.
    if (!option->repeatable && Has(given, option->name)) {
        error = name + " is given twice";
        return false;
    }
    // A flag stores an empty string, so Has works the same for flags and valued options.
    given[option->name].push_back(value);
    return true;
}

bool Collect(const std::vector<std::string>& arguments, Given& given, std::string& error) {
    // CollectOne moves i past a separate value, so the loop's increment reaches the next option.
    for (size_t i = 0; i < arguments.size(); ++i)
        if (!CollectOne(arguments, i, given, error))
            return false;
    return true;
}

bool IsDigits(const std::string& text) {
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    // Empty text counts as not digits.
    return !text.empty();
}

// lowest is the smallest port allowed; --listen passes 0 because 0 asks for any free port.
bool ParsePort(const std::string& text, int lowest, int& port) {
    ryString bytes;
    bytes.Assign(text.data(), int32_t(text.size()));
    return ryHostPort::ParsePort(bytes, port, lowest);
}

// Only the first value is read; e.g. --server "host" without a port fails with "--server: 'host'
// is not HOST:PORT with a port from 1 to 65535".
bool ParseHostPort(const Given& given, const char* name, std::string& host, int& port,
                   std::string& error) {
    const std::string& text = Value(given, name);
    ryString parsedHost;
    if (!TunnelTargets::SplitTarget(text.c_str(), parsedHost, port)) {
        error = std::string(name) + ": '" + text + "' is not HOST:PORT with a port from 1 to 65535";
        return false;
    }
    host = parsedHost.GetText();
    return true;
}

// "[127.0.0.1:]PORT", "localhost:PORT" or the address alone (any free port).
bool ParseListen(const std::string& text, int& port, std::string& error) {
    size_t colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (colon == std::string::npos && IsDigits(text)) {
        host = "127.0.0.1";
        portText = text;
    }
    // The host is compared as text, so "LOCALHOST" passes but "127.1" does not.
    if (host != "127.0.0.1" && strcasecmp(host.c_str(), "localhost") != 0) {
        error = "--listen: the local port is always on 127.0.0.1, not on '" + host + "'";
        return false;
    }
    // Set to 0 first, so an empty port text means any free port.
    port = 0;
    if (portText.empty() || ParsePort(portText, 0, port))
        return true;
    error = "--listen: '" + portText + "' is not a port from 0 to 65535";
    return false;
}

bool ParseLinger(const Given& given, Settings& settings, std::string& error) {
    std::string why;
    // Without --linger the value from Settings() stays; otherwise TunnelServerValues::ParseLinger
    // decides and its reason is prefixed with "--linger: ".
    if (!Has(given, "--linger") ||
        TunnelServerValues::ParseLinger(Value(given, "--linger"), settings.lingerMs, why))
        return true;
    error = "--linger: " + why;
    return false;
}

// The key is checked here for TLS tunnels too, though the remote server compares it: a text
// that no server hands out fails at once instead of after a connection.
bool ParseKey(const Given& given, Settings& settings, std::string& error) {
    const std::string& argument = Value(given, "--key");
    ryString text;
    text.Assign(argument.data(), int32_t(argument.size()));
    int32_t byteCount = 0;
    // Check also returns the byte count, used only in the too-short message.
    switch (TunnelKey::Check(text, byteCount)) {
    case TunnelKey::Fault::kNotBase64:
        error = "--key is not Base64 text";
        return false;
    case TunnelKey::Fault::kTooShort:
        error = "--key holds " + std::to_string(byteCount) + " bytes; at least " +
                std::to_string(TunnelKey::kCipherBytes) + " are needed";
        return false;
    case TunnelKey::Fault::kNone:
        break;
    }
    // Only text that passed Check is stored, unchanged.
    settings.key.emplace(text);
    return true;
}

// The first of names that was given, or null.
const char* FirstGiven(const Given& given, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (Has(given, names[i]))
            return names[i];
    return nullptr;
}

// Reports the first absent name in list order, e.g. "missing --target".
bool RequireAll(const Given& given, std::initializer_list<const char*> names, std::string& error) {
    for (const char* name : names) {
        if (!Has(given, name)) {
            error = std::string("missing ") + name;
            return false;
        }
    }
    return true;
}

// The table is thrown away; only the texts are kept, in the given order, and
// TunnelCommand::Targets builds the server's table from them. The first bad entry stops the parse.
bool ParseAllowed(const Given& given, Settings& settings, std::string& error) {
    // The same table the server fills later: what it refuses is refused here already.
    TunnelTargets targets;
    for (const std::string& entry : given.at("--allow")) {
        std::string why;
        if (!TunnelServerValues::AddAllowed(entry, targets, why)) {
            error = "--allow: " + why;
            return false;
        }
        settings.allowed.push_back(entry);
    }
    return true;
}

// The key as an argument, or the file it is read from later.
bool ParseServerKey(const Given& given, Settings& settings, std::string& error) {
    if (Has(given, "--key") && Has(given, "--key-file")) {
        error = "--key and --key-file exclude each other";
        return false;
    }
    if (Has(given, "--key-file")) {
        settings.keyFile = Value(given, "--key-file");
        return true;
    }
    if (!Has(given, "--key")) {
        error = "missing --key or --key-file";
        return false;
    }
    return ParseKey(given, settings, error);
}

// The settings from the arguments, each checked as the configuration file's are.
bool ParseServerOptions(const Given& given, Settings& settings, std::string& error) {
    // Order: port, presence of --allow, bind address, journal path, then the allowed entries;
    // --linger was parsed before, in Parse.
    std::string why;
    if (!TunnelServerValues::ParsePort(Value(given, "--serve"), settings.servePort, why)) {
        error = "--serve: " + why;
        return false;
    }
    if (!RequireAll(given, {"--allow"}, error))
        return false;
    if (Has(given, "--bind")) {
        settings.bindAddress = Value(given, "--bind");
        if (!TunnelServerValues::CheckBindAddress(settings.bindAddress, why)) {
            error = "--bind: " + why;
            return false;
        }
    }
    if (Has(given, "--journal")) {
        settings.journalPath = Value(given, "--journal");
        if (!TunnelServerValues::CheckJournalPath(settings.journalPath, why)) {
            error = "--journal: " + why;
            return false;
        }
    }
    return ParseAllowed(given, settings, error);
}

// --config FILE runs the server as --serve does, with the file's settings.
bool ParseServe(const Given& given, Settings& settings, std::string& error) {
    // With both --serve and --config, config is true and --serve is in kFromConfig, so the error
    // is "--serve does not go with --config (the file gives it)".
    const bool config = Has(given, "--config");
    const char* mode = config ? "--config" : "--serve";
    // Client options are refused first, naming the mode: --config when it is present, else
    // --serve.
    if (const char* other = FirstGiven(given, kClientOnly, std::size(kClientOnly))) {
        error = std::string(other) + " does not go with " + mode;
        return false;
    }
    if (config) {
        if (const char* other = FirstGiven(given, kFromConfig, std::size(kFromConfig))) {
            error = std::string(other) + " does not go with --config (the file gives it)";
            return false;
        }
    }
    settings.mode = TunnelCommandLine::Mode::kServe;
    // The key first: a missing key is the likelier mistake, and the file does not give it.
    if (!ParseServerKey(given, settings, error))
        return false;
    if (!config)
        return ParseServerOptions(given, settings, error);
    // Only the path is kept; the file is not read here.
    settings.configPath = Value(given, "--config");
    return true;
}

bool ParseTls(const Given& given, Settings& settings, std::string& error) {
    // --fingerprint or --cafile without --ssl is refused; values are copied only for options that
    // are present.
    for (const char* name : {"--fingerprint", "--cafile"}) {
        if (Has(given, name) && !Has(given, "--ssl")) {
            error = std::string(name) + " needs --ssl";
            return false;
        }
    }
    if (Has(given, "--ssl"))
        settings.sslData = Value(given, "--ssl");
    if (Has(given, "--fingerprint"))
        settings.fingerprint = Value(given, "--fingerprint");
    if (Has(given, "--cafile"))
        settings.caFile = Value(given, "--cafile");
    return true;
}

// Checks in order: server-only options, --listen with --stdio, the three required options, both
// addresses, TLS options, the mode, the local port and last the key. Without --listen the local
// port keeps its value from Settings().
bool ParseClient(const Given& given, Settings& settings, std::string& error) {
    if (const char* other = FirstGiven(given, kServeOnly, std::size(kServeOnly))) {
        error = std::string(other) + " needs --serve";
        return false;
    }
    if (Has(given, "--listen") && Has(given, "--stdio")) {
        error = "--listen and --stdio exclude each other";
        return false;
    }
    if (!RequireAll(given, {"--server", "--target", "--key"}, error) ||
        !ParseHostPort(given, "--server", settings.serverHost, settings.serverPort, error) ||
        !ParseHostPort(given, "--target", settings.targetHost, settings.targetPort, error) ||
        !ParseTls(given, settings, error))
        return false;
    // Without --stdio the mode is the local port, whether or not --listen was given.
    settings.mode =
        Has(given, "--stdio") ? TunnelCommandLine::Mode::kStdio : TunnelCommandLine::Mode::kListen;
    if (Has(given, "--listen") &&
        !ParseListen(Value(given, "--listen"), settings.listenPort, error))
        return false;
    return ParseKey(given, settings, error);
}

} // namespace

bool TunnelCommandLine::Parse(const std::vector<std::string>& arguments, Settings& settings,
                              std::string& error) {
    // Settings and error start fresh, so nothing from an earlier call carries into this parse.
    settings = Settings();
    error.clear();
    // An empty vector is an error rather than help.
    if (arguments.empty()) {
        error = "no arguments";
        return false;
    }
    // Help and version answer whatever else is given, the first of them that is.
    for (const std::string& argument : arguments) {
        if (IsHelp(argument) || argument == "--version") {
            settings.mode = IsHelp(argument) ? Mode::kHelp : Mode::kVersion;
            return true;
        }
    }
    Given given;
    // --linger is parsed once, for client and server alike.
    if (!Collect(arguments, given, error) || !ParseLinger(given, settings, error))
        return false;
    // Either --serve or --config selects the server parse; everything else is a client.
    return Has(given, "--serve") || Has(given, "--config") ? ParseServe(given, settings, error)
                                                           : ParseClient(given, settings, error);
}

namespace {

// Whether an argument is the option name, alone or with "=value".
bool IsOption(const std::string& argument, const std::string& name) {
    // e.g. "--key=abc" matches "--key", while "--key-file" does not, since the name must end the
    // argument or be followed by '='.
    return argument == name || argument.rfind(name + "=", 0) == 0;
}

// The first of the key's options among the arguments, or null.
const char* KeyOption(const std::vector<std::string>& arguments) {
    // The first argument that is either key option decides, in argument order.
    for (const std::string& argument : arguments)
        for (const char* name : {"--key", "--key-file"})
            if (IsOption(argument, name))
                return name;
    return nullptr;
}

} // namespace

// A null or empty variable changes nothing. A key option already given wins, and note says so;
// otherwise "--key" and the variable's value are appended, so Parse checks that value like any
// other.
std::vector<std::string>
TunnelCommandLine::WithEnvironmentKey(const std::vector<std::string>& arguments,
                                      const char* environmentKey, std::string& note) {
    note.clear();
    std::vector<std::string> result = arguments;
    if (!environmentKey || !*environmentKey)
        return result;
    if (const char* given = KeyOption(arguments)) {
        note = std::string(given) + " is given, so " + kKeyVariable + " is not used";
        return result;
    }
    result.push_back("--key");
    result.push_back(environmentKey);
    return result;
}

std::vector<std::string>
TunnelCommandLine::WithCredentialKey(const std::vector<std::string>& arguments,
                                     const char* credentialsDirectory) {
    std::vector<std::string> result = arguments;
    // Nothing changes without a directory or when a key option is already given; the path appended
    // is the directory, a '/', and kCredentialKeyName.
    if (!credentialsDirectory || !*credentialsDirectory || KeyOption(arguments))
        return result;
    // A value that looks like an option is refused by Parse, so an argument "--serve" is the
    // option; a client never reads the server's credential.
    for (const std::string& argument : arguments) {
        if (IsOption(argument, "--serve") || IsOption(argument, "--config")) {
            result.push_back("--key-file");
            result.push_back(std::string(credentialsDirectory) + "/" + kCredentialKeyName);
            // One pair is appended even if both --serve and --config appear.
            break;
        }
    }
    return result;
}

// Printed by TunnelCommand::Run for --help and -h.
const char* TunnelCommandLine::Usage() {
    return "usage: morvana-tunnel --server HOST:PORT --key KEY --target HOST:PORT\n"
           "                      [--listen [127.0.0.1:]PORT | --stdio]\n"
           "                      [--ssl INSTID [--fingerprint FP] [--cafile FILE]]\n"
           "                      [--linger SECONDS]\n"
           "       morvana-tunnel --serve PORT (--key-file FILE | --key KEY)\n"
           "                      --allow HOST:PORT[=HOST2:PORT2] [--allow ...]\n"
           "                      [--bind ADDRESS] [--linger SECONDS] [--journal FILE]\n"
           "       morvana-tunnel --config FILE [--key-file FILE | --key KEY]\n"
           "       morvana-tunnel --help | --version\n"
           "\n"
           "Opens a tunnel to a service inside an installation: a local port that any program\n"
           "can connect to (the default), or standard input and output for one connection\n"
           "(--stdio). With --serve or --config it is the tunnel server instead.\n"
           "\n"
           "  --server HOST:PORT  the tunnel server (reliable UDP), or the remote server (--ssl)\n"
           "  --key KEY           the tunnel key as the remote server hands it out (Base64,\n"
           "                      at least 16 bytes; passed unchanged with --ssl); without\n"
           "                      --key it comes from MORVANA_TUNNEL_KEY, which, unlike the\n"
           "                      arguments, other users of the machine cannot read (given\n"
           "                      both ways, --key wins)\n"
           "  --target HOST:PORT  the service as the installation names it, e.g. localhost:22\n"
           "  --listen [127.0.0.1:]PORT\n"
           "                      the local port, always on 127.0.0.1 (default: any free port);\n"
           "                      the line \"port N\" on standard output tells which\n"
           "  --stdio             relay standard input and output through one tunnel; ends\n"
           "                      when the tunnel ends\n"
           "  --ssl INSTID        a TLS tunnel through the remote server for the installation\n"
           "                      or login INSTID\n"
           "  --fingerprint FP    accept only the remote server certificate with this SHA-256\n"
           "                      fingerprint (AB:CD:...)\n"
           "  --cafile FILE       check the remote server's certificate against this CA file\n"
           "                      (default: the system's trust store)\n"
           "  --serve PORT        run a tunnel server on UDP port PORT (0: any free port); it\n"
           "                      prints \"port N\" once it listens\n"
           "  --allow HOST:PORT[=HOST2:PORT2]\n"
           "                      a target the tunnel server accepts, reached at HOST2:PORT2\n"
           "                      when given; repeat for more (nothing else is reached)\n"
           "  --bind ADDRESS      the tunnel server's IPv4 address (default 127.0.0.1)\n"
           "  --config FILE       run the tunnel server with the settings of FILE (port, bind,\n"
           "                      allow, linger, journal: \"key = value\" lines, see\n"
           "                      morvana-tunnel(1)); SIGHUP reads its allowed targets again\n"
           "  --key-file FILE     the tunnel server's key from FILE; without a key the server\n"
           "                      takes $CREDENTIALS_DIRECTORY/tunnel-key when that is set\n"
           "                      (systemd's LoadCredential=tunnel-key:...)\n"
           "  --journal FILE      the tunnel server's audit journal of its sessions\n"
           "  --linger SECONDS    once one side stops sending, how long the tunnel still waits\n"
           "                      for the other side's answer before it closes (default 3);\n"
           "                      a tunnel closes both ways at once, so a service that waits\n"
           "                      for the end of its input before it answers is not answered\n"
           "  -h, --help          this text\n"
           "  --version           the version\n"
           "\n"
           "The local port and the tunnel server run until SIGINT or SIGTERM.\n"
           "Exit status: 0 done, 1 the tunnel or the server failed, 2 bad usage (arguments,\n"
           "configuration file or key file).\n"
           "\n"
           "Examples, with the key in the environment, where other users cannot read it:\n"
           "  export MORVANA_TUNNEL_KEY=KEY\n"
           "  morvana-tunnel --server tunnel.example:4000 --target localhost:5900\n"
           "  ssh -o ProxyCommand='morvana-tunnel --stdio --server tunnel.example:4000"
           " --target localhost:22' user@shop\n"
           "  morvana-tunnel --serve 4000 --bind 0.0.0.0 --allow localhost:22=127.0.0.1:22\n";
}
