#include "rySockRUDPFactory.h"

#include "ryDeadline.h"
#include "ryException.h"
#include "rySockRUDP.h"

#include <cstring>

rySockRUDPFactory* rySockRUDPFactory::sInstance = nullptr;

rySockRUDPFactory* rySockRUDPFactory::GetInstance() {
    static ryMutex creation("rySockRUDPFactory-Creation");
    ryMutexLocker locker(&creation);
    return ryGetSingleton<rySockRUDPFactory>(sInstance);
}

rySockRUDPFactory::rySockRUDPFactory() : mMutex("rySockRUDPFactory-Mutex") {}

rySockRUDPFactory::~rySockRUDPFactory() {
    // At process exit, once the tunnels have ended: the sessions they let go of get one
    // deadline together for their FINs to be answered; then each socket's task ends and takes
    // its sessions with it.
    ryDeadline deadline(kReleaseWaitMs);
    for (auto& socket : mSockets)
        socket->WaitUntilReleased(deadline.LeftMs());
    for (auto& socket : mSockets)
        socket->StopLoop();
    for (auto& socket : mSockets)
        socket->WaitForEnd(2000);
    mSockets.clear();
    sInstance = nullptr;
}

rySockRUDP* rySockRUDPFactory::GetSocket(const char* host, int port, const char* keyText,
                                         int32_t keyLength) {
    const char* name = host ? host : "";
    ryMutexLocker locker(&mMutex);
    // A tunnel server may be given a new key: a socket keyed otherwise would send what the
    // server cannot read.
    for (auto& socket : mSockets)
        if (socket->GetHostPort() == port && std::strcmp(socket->GetHost().GetText(), name) == 0 &&
            socket->HasKey(keyText, keyLength))
            return socket.get();
    auto socket = std::make_unique<rySockRUDP>();
    socket->SetDestination(name, port);
    socket->SetKey(keyText, keyLength);
    socket->Start();
    if (!socket->WaitUntilOpen(5000))
        ThrowException(-1, "UDP socket could not be opened", "rySockRUDPFactory::GetSocket()");
    mSockets.push_back(std::move(socket));
    return mSockets.back().get();
}

int32_t rySockRUDPFactory::GetCount() const {
    ryMutexLocker locker(&mMutex);
    return int32_t(mSockets.size());
}
