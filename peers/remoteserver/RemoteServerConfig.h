#pragma once

#include "PeerServerConfig.h"
#include "ryList.h"
#include "ryString.h"

#include <cstdint>
#include <ctime>

class ryIni;

// One user as configured in a section "[User.<name>]".
struct RemoteUser {
    ryString name;
    // CredentialHash text of the password.
    ryString passwordHash;
    bool admin = false;
    // The ids of the installations the user sees; empty: all.
    ryList<int32_t> installations;

    bool Sees(int32_t installationId) const;
};

// One installation as configured in a section "[Installation.<id>]".
struct Installation {
    // When the installation was last seen.
    enum class Seen { kNever, kAt, kAgo };

    int32_t id = 0;
    ryString desc;
    ryString version;
    Seen seen = Seen::kNever;
    // kAt: seconds since 1970; kAgo: seconds before each reply.
    long long seenValue = 0;
    ryString ip;
    int32_t port = 0;
    ryString key;
    ryString master;
    int32_t masterPort = 0;
    ryString ssl;
    long long conns = 0;

    // The "states" item at time now: the last-seen time in seconds since 1970, or empty.
    ryString StateAt(time_t now) const;
};

// The remote server's settings, read once from its INI file at start: those of every peer
// server (PeerServerConfig; Port 2002, IdleSeconds 3600) and
//   [Server] HostName (the certificate's name), DataFolder (key and certificate), UseTls (1/0)
//   [User.<name>] PasswordHash, Admin (J/N), Installations (ids separated by "," or blanks)
//   [Installation.<id>] Desc, Version, State, Ip, Port, Key, Master, MasterPort, Ssl, Conns
// State is empty (never seen), "now-<seconds>" (seen that long before each reply) or the
// last-seen time in seconds since 1970. Ssl is the window's marker: empty, N, K, V or Z.
// The file is UTF-8; user names and list texts are kept in Latin-1, as the clients send and
// read them (Load sets the process code page to Latin-1 for that).
// Threads: loaded by the main thread before any other starts; read-only afterwards, so any
// thread may read it.
class RemoteServerConfig : public PeerServerConfig {
public:
    RemoteServerConfig();

    // Reads the file; raises when it cannot be read or holds an invalid value. Relative
    // folders are taken relative to the file's directory.
    void Load(const char* path);
    const RemoteUser* FindUser(const ryString& name) const;
    const Installation* FindInstallation(int32_t id) const;

    ryString hostName{"localhost"};
    ryString dataFolder;
    bool useTls = true;
    ryList<RemoteUser> users;
    ryList<Installation> installations;

private:
    void LoadServer(ryIni& ini, const ryString& directory);
    void LoadUsers(ryIni& ini);
    void LoadInstallations(ryIni& ini);
    void LoadInstallation(ryIni& ini, const char* section, Installation& installation);
    void ParseState(const char* section, const ryString& text, Installation& installation) const;
    void ParseIds(const char* section, const ryString& text, RemoteUser& user) const;
    // The file's UTF-8 text in the wire's Latin-1; characters Latin-1 lacks become "?".
    static ryString ToWire(const ryString& utf8);
    // A text that goes into list replies, in Latin-1: no control bytes, which would split or
    // end them.
    ryString ReadItem(ryIni& ini, const char* section, const char* key) const;
    bool ReadFlag(ryIni& ini, const char* section, const char* key, bool fallback) const;
};
