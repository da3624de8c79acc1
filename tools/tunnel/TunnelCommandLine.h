#pragma once
#include "TunnelKey.h"
#include "TunnelServerValues.h"

#include <optional>
#include <string>
#include <vector>

// The arguments of morvana-tunnel read into settings. Pure: nothing is opened or resolved, so
// every mistake is found before the program touches the network.
class TunnelCommandLine {
public:
    enum class Mode { kHelp, kVersion, kListen, kStdio, kServe };

    struct Settings {
        Mode mode = Mode::kListen;
        std::string serverHost;
        int serverPort = 0;
        std::string targetHost;
        int targetPort = 0;
        // The redirector's port on 127.0.0.1; 0: any free port.
        int listenPort = 0;
        // Set whenever a mode needs a key (not for help and version).
        std::optional<TunnelKey> key;
        // Names the installation or login of a TLS tunnel; empty: reliable UDP.
        std::string sslData;
        std::string fingerprint;
        std::string caFile;
        // The tunnel server's UDP port; 0: any free port.
        int servePort = 0;
        std::string bindAddress = "127.0.0.1";
        // Target entries "host:port" or "host:port=host2:port2".
        std::vector<std::string> allowed;
        // How long a tunnel whose local side stopped sending waits for the far side to fall
        // silent before it closes; -1: the tunnel's default.
        int lingerMs = -1;
        // The tunnel server's configuration file (--config); empty: its settings are the
        // arguments. The file is read after Parse, which opens nothing.
        std::string configPath;
        // The file holding the tunnel server's key (--key-file), read after Parse; then key is
        // not set by Parse.
        std::string keyFile;
        // The tunnel server's audit journal of its sessions (--journal, or "journal" in the
        // configuration file); empty: none.
        std::string journalPath;
    };
    // The longest linger --linger takes, in seconds.
    static constexpr int kMaxLingerSeconds = TunnelServerValues::kMaxLingerSeconds;

    // Where systemd's LoadCredential= hands a service its credentials, and the name of the
    // tunnel server's key there (LoadCredential=tunnel-key:/etc/morvana/tunnel.key).
    static constexpr const char* kCredentialsVariable = "CREDENTIALS_DIRECTORY";
    static constexpr const char* kCredentialKeyName = "tunnel-key";

    // The environment variable that may hold the key instead of --key: a program's arguments
    // are visible to every user of the machine, its environment is not.
    static constexpr const char* kKeyVariable = "MORVANA_TUNNEL_KEY";

    // The arguments with "--key" and environmentKey (the variable's value; null or empty: not
    // set) added when they give no key (--key or --key-file). When they do, the argument wins,
    // and note says in one line (never the key) that the variable is not used; otherwise note
    // is empty.
    static std::vector<std::string> WithEnvironmentKey(const std::vector<std::string>& arguments,
                                                       const char* environmentKey,
                                                       std::string& note);

    // The arguments with "--key-file DIRECTORY/tunnel-key" added when they run the tunnel server
    // (--serve or --config) and give no key (--key or --key-file); credentialsDirectory is
    // $CREDENTIALS_DIRECTORY (null or empty: not set, nothing is added). Apply it after
    // WithEnvironmentKey: a key in the environment counts as given.
    static std::vector<std::string> WithCredentialKey(const std::vector<std::string>& arguments,
                                                      const char* credentialsDirectory);

    // The arguments without the program name. True with settings filled; false with error set
    // to one line naming the fault (never the key itself).
    static bool Parse(const std::vector<std::string>& arguments, Settings& settings,
                      std::string& error);
    static const char* Usage();
};
