#pragma once
#include "TunnelCommandLine.h"

#include <string>
#include <vector>

// The tunnel server's configuration file (the service reads /etc/morvana/tunnel.conf) read into
// settings. Pure: text in, settings or one error out; the values are read as the command line
// reads them (TunnelServerValues).
//
// One "key = value" per line; blanks and tabs around key and value do not count; blank lines
// and lines whose first character that is not blank is '#' are skipped. Keys: port (required;
// 0 to 65535), bind (an IPv4 address, default 127.0.0.1), allow (required, repeatable; entries
// as --allow takes them), linger (seconds), journal (an absolute path). Anything else is an
// error: an unknown key, a key other than allow given twice, a line without '=', an empty value,
// a control character.
// Threads: stateless; any thread.
class TunnelServiceConfig {
public:
    struct Settings {
        int port = 0;
        std::string bindAddress = "127.0.0.1";
        // Target entries as written, in order.
        std::vector<std::string> allowed;
        // -1: the tunnel's default.
        int lingerMs = -1;
        // Empty: no journal.
        std::string journalPath;
    };

    // The service's file.
    static constexpr const char* kDefaultPath = "/etc/morvana/tunnel.conf";

    // What keeps a file from being read: the first faulty line (from 1; 0 for what no line
    // gives, such as a missing port) and what is wrong.
    struct Fault {
        int line = 0;
        std::string what;
    };

    // True with settings filled; false with fault set.
    static bool Parse(const std::string& text, Settings& settings, Fault& fault);

    // The file's settings put into the command's (mode, key and the file's path stay).
    static void Apply(const Settings& file, TunnelCommandLine::Settings& command);
    // The settings of file that differ from those of the running server and take effect only
    // when it starts again (all but allow), one line each: "port 4001 takes effect at a restart
    // (now 4000)".
    static std::vector<std::string> RestartNotes(const TunnelCommandLine::Settings& running,
                                                 const Settings& file);
};
