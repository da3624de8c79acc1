#pragma once

#include "FailureLockout.h"
#include "ryList.h"
#include "ryString.h"

#include <cstdint>

class ryIni;

// One employee as configured in a section "[Employee.<number>]".
struct Employee {
    ryString number;
    ryString name;
    // CredentialHash text of the PIN.
    ryString pinHash;
    // May start the administration program.
    bool permission = false;
};

// The main register's settings, read once from its INI file at start:
//   [Server] BindAddress, Port, DiscoverBindAddress, DiscoverPort, FilesFolder, IdleSeconds,
//            MaxConnections, LogMask, the discovery answer (IpAddr, Mask, InstId, IpAdapter,
//            Kasse), the login answer (Version, InstName, User, Passwd, Server, Database, Type)
//   [Lockout] MaxFailures, WindowSeconds, LockSeconds
//   [Employee.<number>] PinHash, Permission (1 or 0), Name
// Threads: loaded by the main thread before any other starts; read-only afterwards, so any
// thread may read it.
class MainRegisterConfig {
public:
    // Reads the file; raises when it cannot be read or holds an invalid value. A relative
    // FilesFolder is taken relative to the file's directory.
    void Load(const char* path);
    const Employee* FindEmployee(const ryString& number) const;

    ryString bindAddress;
    int32_t port = 1799;
    ryString discoverBindAddress;
    int32_t discoverPort = 33147;
    ryString filesFolder;
    int32_t idleSeconds = 60;
    int32_t maxConnections = 100;
    uint32_t logMask = 1;

    ryString ipAddr;
    ryString mask;
    ryString instId;
    ryString ipAdapter;
    ryString kasse;

    ryString version;
    ryString instName;
    ryString user;
    ryString passwd;
    ryString server;
    ryString database;
    ryString type;

    FailureLockout::Limits lockout;
    ryList<Employee> employees;

private:
    static int32_t ReadInt(ryIni& ini, const char* section, const char* key, int32_t fallback,
                           int32_t minimum, int32_t maximum);
    void LoadServer(ryIni& ini, const ryString& directory);
    void LoadEmployees(ryIni& ini);
};
