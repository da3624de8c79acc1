#pragma once

#include "ryMutex.h"
#include "rySingleton.h"

#include <memory>
#include <vector>

class rySockRUDP;

// The process's reliable-UDP sockets towards tunnel servers: one per server host and port,
// created on first use, shared by every tunnel to that server, and ended at process exit.
// Threads: any.
class rySockRUDPFactory : public rySingleton, public virtual ryObject {
public:
    static rySockRUDPFactory* GetInstance();
    ~rySockRUDPFactory() override;

    // The socket for host (compared exactly) and port; a new one is keyed with the first 16
    // bytes of keyText (at least 16 required; ignored for an existing socket) and started.
    rySockRUDP* GetSocket(const char* host, int port, const char* keyText, int32_t keyLength);
    int32_t GetCount() const;

private:
    friend rySockRUDPFactory* ryGetSingleton<rySockRUDPFactory>(rySockRUDPFactory*&);
    rySockRUDPFactory();

    static rySockRUDPFactory* sInstance;
    mutable ryMutex mMutex;
    std::vector<std::unique_ptr<rySockRUDP>> mSockets;
};
