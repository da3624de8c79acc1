#pragma once

#include "ryMutex.h"
#include "rySingleton.h"

#include <memory>
#include <vector>

class rySockRUDP;

// The process's reliable-UDP sockets towards tunnel servers: one per server host, port and key,
// created on first use, shared by every tunnel to that server with that key, and ended at
// process exit (after the tunnels that use them).
// Threads: any.
class rySockRUDPFactory : public rySingleton, public virtual ryObject {
public:
    static rySockRUDPFactory* GetInstance();
    ~rySockRUDPFactory() override;

    // How long the end of the process waits for the FINs of released sessions, all together.
    static constexpr int32_t kReleaseWaitMs = 2000;

    // The socket for host (compared exactly), port and key (the first 16 bytes of keyText, at
    // least 16 required); a new one is keyed with them and started.
    rySockRUDP* GetSocket(const char* host, int port, const char* keyText, int32_t keyLength);
    int32_t GetCount() const;

private:
    friend rySockRUDPFactory* ryGetSingleton<rySockRUDPFactory>(rySockRUDPFactory*&);
    rySockRUDPFactory();

    static rySockRUDPFactory* sInstance;
    mutable ryMutex mMutex;
    std::vector<std::unique_ptr<rySockRUDP>> mSockets;
};
