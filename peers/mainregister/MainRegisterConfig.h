#pragma once

#include "PeerServerConfig.h"
#include "ryList.h"
#include "ryString.h"
#include "ryWellKnownPorts.h"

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

// The main register's settings, read once from its INI file at start: those of every peer
// server (PeerServerConfig; Port 1799) and
//   [Server] DiscoverBindAddress, DiscoverPort, the discovery answer (IpAddr, Mask, InstId,
//            IpAdapter, Kasse), the login answer (Version, InstName, User, Passwd, Server,
//            Database, Type)
//   [Employee.<number>] PinHash, Permission (1 or 0), Name
// Threads: loaded by the main thread before any other starts; read-only afterwards, so any
// thread may read it.
class MainRegisterConfig : public PeerServerConfig {
public:
    MainRegisterConfig();

    // Reads the file; raises when it cannot be read or holds an invalid value. A relative
    // FilesFolder is taken relative to the file's directory.
    void Load(const char* path);
    const Employee* FindEmployee(const ryString& number) const;

    ryString discoverBindAddress;
    int32_t discoverPort = ryWellKnownPorts::kDiscovery;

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

    ryList<Employee> employees;

private:
    void LoadServer(ryIni& ini);
    void LoadEmployees(ryIni& ini);
};
