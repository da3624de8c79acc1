#pragma once
#include "TunnelCommandLine.h"
#include "TunnelServiceConfig.h"

#include <cstddef>
#include <optional>
#include <string>

// The files a tunnel server takes its settings from: the configuration file (--config) and the
// key file (--key-file, or systemd's credential). Errors are one line naming the file, and the
// line of a configuration file; they never hold the key.
// Threads: stateless; any thread.
class TunnelServiceFiles {
public:
    // More is no configuration file or key written by hand.
    static constexpr size_t kMaxConfigBytes = 1024 * 1024;
    static constexpr size_t kMaxKeyBytes = 4096;

    // error: "PATH:LINE: fault", or "cannot read PATH: why".
    static bool ReadConfig(const std::string& path, TunnelServiceConfig::Settings& settings,
                           std::string& error);
    // The key as TunnelKey reads it, from a file that holds its text and at most one line end
    // after it.
    static bool ReadKey(const std::string& path, std::optional<TunnelKey>& key, std::string& error);
    // The command line's settings of a tunnel server completed from the files they name (the
    // configuration file's settings, the key); other modes are left alone.
    static bool Complete(TunnelCommandLine::Settings& settings, std::string& error);
};
