#pragma once

#include "ryRijndael.h"
#include "rySockRUDPCore.h"
#include "rySockUDP.h"
#include "ryTask.h"
#include "ryTrigger.h"

#include <memory>

class rySockRUDPSession;

// A UDP socket that carries any number of reliable, encrypted sessions, served by a task of its
// own. It is the thin driver of rySockRUDPCore: it reads datagrams in batches, decrypts them
// and hands them in, encrypts and sends what the core gives out, and sleeps until a datagram
// arrives, a writer has written, or the core's next deadline. Every datagram is encrypted
// whole with Rijndael (16-byte key, 32-byte block, ECB).
//
// Threads: SetDestination, SetKey and SetPort before Start; OpenSession, AcceptSession and
// CloseSession from any thread but the socket's own (they wait for its answers); the rest runs
// on the socket's task.
class rySockRUDP : public rySockUDP, public ryTask {
public:
    static constexpr int32_t kBatch = 64;
    static constexpr int32_t kCloseWaitMs = 5000;

    rySockRUDP();
    ~rySockRUDP() override;

    // The peer the factory made this socket for; sessions name their own peer.
    void SetDestination(const char* host, int port);
    const ryString& GetHost() const { return mHost; }
    int GetHostPort() const { return mHostPort; }
    // The cipher key: the first 16 bytes of keyText, which must hold at least 16.
    void SetKey(const char* keyText, int32_t length);
    void SetKey(const ryString& keyText) { SetKey(keyText.GetText(), keyText.GetLength()); }
    // The UDP port to bind; 0 (the default) takes any free one. Before Start.
    void SetPort(int port) { mPort = port; }
    // Waits until the task has opened its UDP socket (or failed to): true when it is open.
    bool WaitUntilOpen(int32_t ms);

    // Opens a session to host and port and waits for the peer's answer. Throws when the name
    // cannot be resolved or no answer came within the retry time.
    rySockRUDPSession* OpenSession(const char* host, int port);
    // The oldest session a peer opened that nobody took yet, or null.
    rySockRUDPSession* AcceptSession();
    // Readable while a session waits for AcceptSession (a semaphore token per session).
    int GetAcceptDescriptor() const { return mAcceptEvent.GetReadDescriptor(); }
    // Sends the FIN of an established session, waits up to 5000 ms for its answer, then deletes
    // the session. Nothing for a session this socket does not hold.
    void CloseSession(rySockRUDPSession* session);

    rySockRUDPCore& GetCore() { return mCore; }

    bool OnInit() override;
    void OnExit() override;
    void OnReadUDPSocket(rySockUDP& socket) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnMessage(ryMessage& message) override;

private:
    static int64_t Now();
    void Flush();
    void Send(int32_t count);
    void ArmTimer();

    rySockRUDPCore mCore;
    ryRijndael mCipher;
    ryString mHost;
    int mHostPort = 0;
    ryTrigger mTrigger;
    rySemaphore mAcceptEvent;
    rySemaphore mOpened;
    bool mOpenFailed = false;
    std::unique_ptr<rySockRUDPOutgoing[]> mOutgoing;
    std::unique_ptr<rySockUDPDatagram[]> mDatagrams;
    std::unique_ptr<uint8_t[]> mReceiveArea;
};
