/*
 * Reads the settings every peer server shares from an INI file into the public fields, and gives
 * the derived configurations the readers they use for their own keys. Each reader trims the text
 * and returns the fallback when the key is empty or absent. Otherwise it checks the value against
 * a range and raises through Reject, with a message that names the section, key and value. The
 * constructor's defaults stand in for Port and IdleSeconds, the two keys whose default is passed
 * in by each server.
 */
#include "PeerServerConfig.h"

#include "ryException.h"
#include "ryFile.h"
#include "ryHostPort.h"
#include "ryIni.h"

namespace {

const char* const kServer = "Server";
const char* const kLockout = "Lockout";

} // namespace

// The defaults are kept apart from port and idleSeconds so that LoadCommon can fall back to them
// when the file leaves Port or IdleSeconds empty.
PeerServerConfig::PeerServerConfig(const char* where, int32_t defaultPort,
                                   int32_t defaultIdleSeconds)
    : port(defaultPort), idleSeconds(defaultIdleSeconds), mWhere(where), mDefaultPort(defaultPort),
      mDefaultIdleSeconds(defaultIdleSeconds) {}

void PeerServerConfig::LoadCommon(ryIni& ini, const ryString& directory) {
    bindAddress = ReadText(ini, kServer, "BindAddress", "127.0.0.1");
    // With lowest 0, the file may set Port to 0 as a valid value.
    port = ReadPort(ini, kServer, "Port", mDefaultPort, 0);
    filesFolder = ResolvePath(ReadText(ini, kServer, "FilesFolder", "files"), directory);
    idleSeconds = ReadInt(ini, kServer, "IdleSeconds", mDefaultIdleSeconds, 1, 86400);
    maxConnections = ReadInt(ini, kServer, "MaxConnections", 100, 1, 10000);
    maxConnectionsPerAddress = ReadInt(ini, kServer, "MaxConnectionsPerAddress", 10, 1, 10000);
    firstRequestMs = ReadInt(ini, kServer, "FirstRequestMs", 10000, 100, 600000);
    sendTimeoutMs = ReadInt(ini, kServer, "SendTimeoutMs", 30000, 100, 600000);
    logMask = uint32_t(ReadInt(ini, kServer, "LogMask", 1, 0, 0x7FFFFFFF));
    lockout.maxFailures = ReadInt(ini, kLockout, "MaxFailures", 5, 1, 1000);
    lockout.windowSeconds = ReadInt(ini, kLockout, "WindowSeconds", 300, 1, 86400);
    // Unlike the other limits, LockSeconds may be 0.
    lockout.lockSeconds = ReadInt(ini, kLockout, "LockSeconds", 300, 0, 86400);
}

ryString PeerServerConfig::DirectoryOf(const char* path) {
    ryString directory = ryFile::GetDirectory(path);
    // When path names no directory, as with a bare file name, a relative FilesFolder "files"
    // becomes "./files" rather than "/files".
    return directory.IsEmpty() ? ryString(".") : directory;
}

ryString PeerServerConfig::ResolvePath(const ryString& path, const ryString& directory) {
    if (ryFile::IsAbsolutePath(path.GetText()))
        return path;
    ryString resolved;
    resolved.Format("%s/%s", directory.GetText(), path.GetText());
    return resolved;
}

ryString PeerServerConfig::ReadText(ryIni& ini, const char* section, const char* key,
                                    const char* fallback) {
    return ini.GetString(section, key, fallback, false, false);
}

int32_t PeerServerConfig::ReadInt(ryIni& ini, const char* section, const char* key,
                                  int32_t fallback, int32_t minimum, int32_t maximum) const {
    ryString value = ReadText(ini, section, key, "");
    value.TrimLeft();
    value.TrimRight();
    if (value.IsEmpty())
        return fallback;
    // Reject never returns, so the cast below only sees values that passed the range check. For
    // MaxConnections = 0 the error reads "[Server] MaxConnections = '0' is not a number from 1 to
    // 10000".
    long long number = value.ToLongLong();
    if (!value.IsInteger() || number < minimum || number > maximum) {
        ryString problem;
        problem.Format("is not a number from %d to %d", minimum, maximum);
        Reject(section, key, value, problem.GetText());
    }
    return int32_t(number);
}

int32_t PeerServerConfig::ReadPort(ryIni& ini, const char* section, const char* key,
                                   int32_t fallback, int32_t lowest) const {
    ryString value = ReadText(ini, section, key, "");
    value.TrimLeft();
    value.TrimRight();
    if (value.IsEmpty())
        return fallback;
    int port = 0;
    // On failure Reject raises, so port is returned only when ParsePort accepted the value.
    if (!ryHostPort::ParsePort(value, port, lowest)) {
        ryString problem;
        problem.Format("is not a number from %d to %d", lowest, ryHostPort::kMaxPort);
        Reject(section, key, value, problem.GetText());
    }
    return port;
}

void PeerServerConfig::Reject(const char* section, const char* key, const ryString& value,
                              const char* problem) const {
    ryString text;
    text.Format("[%s] %s = '%s' %s", section, key, value.GetText(), problem);
    // -1 is the code of every load error raised here, and mWhere names the loading method in it.
    ThrowException(-1, text.GetText(), mWhere);
}
