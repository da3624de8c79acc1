#pragma once

#include "FailureLockout.h"
#include "ryString.h"

#include <cstdint>

class ryIni;

// What every peer server reads from its INI file:
//   [Server] BindAddress, Port, FilesFolder, IdleSeconds, MaxConnections,
//            MaxConnectionsPerAddress, FirstRequestMs, SendTimeoutMs, LogMask
//   [Lockout] MaxFailures, WindowSeconds, LockSeconds
// The servers derive their own configuration from it.
// Threads: loaded by the main thread before any other starts; read-only afterwards, so any
// thread may read it.
class PeerServerConfig {
public:
    virtual ~PeerServerConfig() = default;

    ryString bindAddress{"127.0.0.1"};
    int32_t port = 0;
    ryString filesFolder;
    int32_t idleSeconds = 60;
    int32_t maxConnections = 100;
    // One address cannot take every slot.
    int32_t maxConnectionsPerAddress = 10;
    // The TLS handshake and the first valid request must come within it; the idle time
    // applies only after that, so a silent connection cannot hold a slot for long.
    int32_t firstRequestMs = 10000;
    // The longest a reply waits for a client that takes no bytes.
    int32_t sendTimeoutMs = 30000;
    uint32_t logMask = 1;
    FailureLockout::Limits lockout;

protected:
    // where: the where text of the load errors, such as "MainRegisterConfig::Load()".
    PeerServerConfig(const char* where, int32_t defaultPort, int32_t defaultIdleSeconds);

    // Reads the common keys; a relative FilesFolder is taken relative to directory.
    void LoadCommon(ryIni& ini, const ryString& directory);
    // The directory of an INI file, "." when the path names none.
    static ryString DirectoryOf(const char* path);
    // path, or directory/path when path is relative.
    static ryString ResolvePath(const ryString& path, const ryString& directory);
    static ryString ReadText(ryIni& ini, const char* section, const char* key,
                             const char* fallback);
    // The value as a number from minimum to maximum, fallback when empty; raises otherwise.
    int32_t ReadInt(ryIni& ini, const char* section, const char* key, int32_t fallback,
                    int32_t minimum, int32_t maximum) const;
    // The value as a port from lowest (0 where 0 means "none" or "any free port") to 65535,
    // read as ryHostPort reads every port; fallback when empty; raises otherwise.
    int32_t ReadPort(ryIni& ini, const char* section, const char* key, int32_t fallback,
                     int32_t lowest) const;
    // Raises the load error "[section] key = 'value' <problem>".
    [[noreturn]] void Reject(const char* section, const char* key, const ryString& value,
                             const char* problem) const;

private:
    const char* mWhere;
    int32_t mDefaultPort;
    int32_t mDefaultIdleSeconds;
};
