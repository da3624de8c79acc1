#pragma once

#include "PeerServerConfig.h"
#include "TunnelTargets.h"
#include "ryList.h"
#include "ryString.h"
#include "ryWellKnownPorts.h"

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
    // What the installation's tunnels may reach; empty: it offers no tunnels.
    TunnelTargets targets;
    // The Key's bytes (Base64-decoded), the reliable-UDP tunnel's key; set when the
    // installation offers tunnels.
    ryString tunnelKey;

    // The "states" item at time now: the last-seen time in seconds since 1970, or empty.
    ryString StateAt(time_t now) const;
    // Whether it gets a reliable-UDP tunnel server on Ip and Port, and takes TLS tunnels.
    bool OffersTunnels() const { return !targets.IsEmpty(); }
};

// The tunnel server for the remote administration program, as configured in "[AdminTunnel]".
struct AdminTunnel {
    // False when the section is absent or its Targets are empty: no such server.
    bool enabled = false;
    ryString bindAddress{"127.0.0.1"};
    int32_t port = ryWellKnownPorts::kRemoteAdminTunnel;
    // The Key's bytes (Base64-decoded), and its Base64 text as administrators get it.
    ryString key;
    ryString keyText;
    TunnelTargets targets;
};

// The remote server's settings, read once from its INI file at start: those of every peer
// server (PeerServerConfig; Port 2002, IdleSeconds 3600) and
//   [Server] HostName (the certificate's name), DataFolder (key and certificate), UseTls (1/0)
//   [User.<name>] PasswordHash, Admin (J/N), Installations (ids separated by "," or blanks)
//   [Installation.<id>] Desc, Version, State, Ip, Port, Key, Master, MasterPort, Ssl, Conns,
//                       Targets
//   [AdminTunnel] Port (2004), BindAddress (127.0.0.1), Key, Targets
//   [LoginTunnel] Targets
// State is empty (never seen), "now-<seconds>" (seen that long before each reply) or the
// last-seen time in seconds since 1970. Ssl is the window's marker: empty, N, K, V or Z.
// Targets are TunnelTargets lists ("host:port" or "host:port=host2:port2", separated by commas,
// semicolons or blanks): what a tunnel may reach, and where on this machine. An installation
// with Targets offers tunnels: a reliable-UDP tunnel server on its Ip (an IPv4 address) and
// Port (UDP, not 0), keyed with its Key, which must then be Base64 of at least kMinKeyBytes
// bytes; TLS tunnels ("ssltunnel") to it present that Key text or a key the server issued.
// No two tunnel servers (installations and [AdminTunnel]) share an address and port. Without
// Targets an installation is only listed, and its Key may be any text.
// [AdminTunnel] with Targets starts the tunnel server of the remote administration program on
// BindAddress:Port (UDP), keyed with its Key (Base64, at least kMinKeyBytes bytes); without
// Targets, or without the section, there is none. [LoginTunnel] Targets is what a TLS tunnel
// for a login ("L<login id>", with a key issued to it) may reach; empty: nothing.
// The file is UTF-8; user names and list texts are kept in Latin-1, as the clients send and
// read them (Load sets the process code page to Latin-1 for that).
// Threads: loaded by the main thread before any other starts; read-only afterwards, so any
// thread may read it.
class RemoteServerConfig : public PeerServerConfig {
public:
    // The shortest tunnel key, in bytes after Base64 decoding.
    static constexpr int32_t kMinKeyBytes = 16;

    RemoteServerConfig();

    // Reads the file; raises when it cannot be read or holds an invalid value. Relative
    // folders are taken relative to the file's directory.
    void Load(const char* path);
    const RemoteUser* FindUser(const ryString& name) const;
    const Installation* FindInstallation(int32_t id) const;

    ryString hostName{"localhost"};
    ryString dataFolder;
    bool useTls = true;
    // The audit journal: who logged in, who was given and used which tunnel, what was refused.
    ryString journalPath;
    int64_t journalMaxBytes = 0;
    int32_t journalKeep = 0;
    // Each record on the disk before the event's answer goes out.
    bool journalSync = true;
    ryList<RemoteUser> users;
    ryList<Installation> installations;
    AdminTunnel adminTunnel;
    TunnelTargets loginTunnelTargets;

private:
    void LoadServer(ryIni& ini, const ryString& directory);
    void LoadUsers(ryIni& ini);
    void LoadInstallations(ryIni& ini);
    void LoadInstallation(ryIni& ini, const char* section, Installation& installation);
    void LoadInstallationTunnel(ryIni& ini, const char* section, Installation& installation);
    void LoadAdminTunnel(ryIni& ini);
    void LoadLoginTunnel(ryIni& ini);
    // Rejects two tunnel servers on one address and port.
    void CheckTunnelAddresses() const;
    void CheckTunnelAddress(const char* section, const ryString& ip, int32_t port,
                            const char* otherSection, const ryString& otherIp,
                            int32_t otherPort) const;
    TunnelTargets ReadTargets(ryIni& ini, const char* section) const;
    // The bytes of a Base64 tunnel key of at least kMinKeyBytes; raises naming the section.
    ryString DecodeKey(const char* section, const ryString& text) const;
    // Raises unless text is an IPv4 address.
    void CheckIpv4(const char* section, const char* key, const ryString& text) const;
    void ParseState(const char* section, const ryString& text, Installation& installation) const;
    void ParseIds(const char* section, const ryString& text, RemoteUser& user) const;
    // The file's UTF-8 text in the wire's Latin-1; characters Latin-1 lacks become "?".
    static ryString ToWire(const ryString& utf8);
    // A text that goes into list replies, in Latin-1: no control bytes, which would split or
    // end them.
    ryString ReadItem(ryIni& ini, const char* section, const char* key) const;
    bool ReadFlag(ryIni& ini, const char* section, const char* key, bool fallback) const;
};
