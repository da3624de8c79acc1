#pragma once

#include "ryLogThrottle.h"
#include "ryRijndael.h"
#include "rySockRUDPEndpoint.h"
#include "rySockRUDPWork.h"
#include "rySockUDP.h"
#include "ryTask.h"
#include "ryTrigger.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

class rySockRUDPSession;

// A UDP socket that carries any number of reliable, encrypted sessions, served by a task of its
// own. It is the thin driver of the reliable-UDP core (through rySockRUDPEndpoint, which locks
// it and wakes the sessions' owners): it reads datagrams in batches, decrypts them and hands
// them in, encrypts and sends what the core gives out, and sleeps until a datagram arrives, a
// writer has written, or the core's next deadline. Every datagram is encrypted whole with
// Rijndael (16-byte key, 32-byte block, ECB).
//
// The owner of a session may hand the work of moving its bytes to the socket's thread
// (AdoptWork: a tunnel's relay), which then serves it beside the datagrams: bytes go from the
// session to the owner's connection, and the other way, without waking another thread. The
// thread serves at most kMaxWorks at a time, so that a pass of its loop stays short.
//
// Threads: SetDestination, SetKey and SetPort before Start; OpenSession, AcceptSession,
// CloseSession, AdoptWork and DropWork from any thread but the socket's own (they wait for its
// answers); the rest runs on the socket's task.
class rySockRUDP : public rySockUDP, public ryTask {
public:
    static constexpr int32_t kBatch = 64;
    // Datagrams the kernel cuts from one buffer at most (44 full ones fit 64 KB).
    static constexpr int32_t kMaxSegments = 44;
    // Entries of a receive batch when the kernel joins datagrams, and the room of each.
    static constexpr int32_t kCoalescedBatch = 16;
    static constexpr int32_t kCoalescedArea = 65536;
    static constexpr int32_t kCloseWaitMs = 5000;
    // Works the socket's thread serves at most at a time.
    static constexpr int32_t kMaxWorks = 64;

    rySockRUDP();
    ~rySockRUDP() override;

    // The peer the factory made this socket for; sessions name their own peer.
    void SetDestination(const char* host, int port);
    const ryString& GetHost() const { return mHost; }
    int GetHostPort() const { return mHostPort; }
    // The cipher key: the first 16 bytes of keyText, which must hold at least 16.
    void SetKey(const char* keyText, int32_t length);
    void SetKey(const ryString& keyText) { SetKey(keyText.GetText(), keyText.GetLength()); }
    // Whether the socket was keyed with these bytes (the first 16 of keyText).
    bool HasKey(const char* keyText, int32_t length) const;
    // Whether peers may open sessions here (a tunnel server's socket); off by default, so a
    // socket that only opens sessions refuses every SYN. Before Start.
    void SetAccepting(bool accepting) { mEndpoint.SetAccepting(accepting); }
    // The UDP port to bind; 0 (the default) takes any free one. Before Start.
    void SetPort(int port) { mPort = port; }
    // On by default: the kernel cuts runs of datagrams from one buffer and joins received
    // ones (where it can; without, datagrams go one by one in batches). Off, for tests of the
    // plain path. Before Start.
    void UseKernelSegmentation(bool on) { mSegmenting = on; }
    // Waits until the task has opened its UDP socket (or failed to): true when it is open.
    bool WaitUntilOpen(int32_t ms);

    // Opens a session to host and port and waits for the peer's answer. Throws when the name
    // cannot be resolved, no answer came within the retry time, or cancelDescriptor (-1: none)
    // became readable ("Cancelled").
    rySockRUDPSession* OpenSession(const char* host, int port, int cancelDescriptor = -1);
    // The oldest session a peer opened that nobody took yet, or null.
    rySockRUDPSession* AcceptSession();
    // Readable while a session waits for AcceptSession (a semaphore token per session).
    int GetAcceptDescriptor() const { return mAcceptEvent.GetReadDescriptor(); }
    // Sends the FIN of an established session, waits up to 5000 ms for its answer, then deletes
    // the session. Nothing for a session this socket does not hold.
    void CloseSession(rySockRUDPSession* session);
    // Lets go of a session without waiting: its FIN follows what was written, and the socket
    // deletes it once that is answered (at most 5000 ms later). The session is gone for the
    // caller.
    void ReleaseSession(rySockRUDPSession* session);
    // Turns away a session a peer opened: one FIN, and it is deleted at once.
    void RefuseSession(rySockRUDPSession* session);
    // Waits up to ms for the sessions released here to be answered and deleted: true when
    // none is left.
    bool WaitUntilReleased(int32_t ms);

    // Hands the work for session to the socket's thread, which polls what the work waits on
    // and calls it after each change of the session; the session's event descriptor signals
    // nothing meanwhile. False when the thread serves kMaxWorks already or does not run: the
    // owner then does the work itself.
    bool AdoptWork(rySockRUDPSession* session, rySockRUDPWork* work);
    // Takes the work back: once this returns, the socket's thread never calls it again.
    // Nothing for work it does not serve.
    void DropWork(rySockRUDPWork* work);
    // Lowers (or raises) kMaxWorks for this socket, for tests of the owners' own relays.
    void SetWorkLimit(int32_t works);

    // The protocol and its sessions.
    rySockRUDPEndpoint& GetCore() { return mEndpoint; }

    bool OnInit() override;
    void OnExit() override;
    void OnReadUDPSocket(rySockUDP& socket) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnEvent(ryEventClient& client) override;
    void OnMessage(ryMessage& message) override;

private:
    // A request to the socket's thread to adopt or drop a work; the caller waits for done.
    struct WorkRequest {
        rySockRUDPWork* work;
        rySockRUDPSession* session; // null: drop
        bool done = false;
        bool adopted = false;
    };
    struct AdoptedWork {
        rySockRUDPSession* session;
        std::vector<ryEventClient*> clients;
    };
    bool OnSocketThread() const { return std::this_thread::get_id() == mSocketThread.load(); }
    // Waits until the socket's thread served the request: false when it does not run.
    bool AskWorkThread(WorkRequest& request);
    // The socket's thread: adopts and drops what was asked, then runs the works whose sessions
    // changed and sends what they wrote.
    void ServeWorks();
    void Adopt(WorkRequest& request);
    void Drop(rySockRUDPWork* work);
    void RunChangedWorks();
    // From the session's notify: its work is due (wakes the socket's thread unless on it).
    void NoteChange(rySockRUDPWork* work);
    // At the thread's end: every work is dropped, every waiting request answered.
    void EndWorks();
    static int64_t Now();
    // One wait for a change of the session: false when the cancel descriptor became readable.
    static bool WaitForAnswer(rySockRUDPSession& session, int cancelDescriptor);
    void Flush();
    // Decrypts a datagram in place and adds it to the batch for the core (a wrong size is
    // dropped with a log line).
    void Decrypt(uint8_t* data, int32_t length, const sockaddr_in& from, int64_t now);
    void Send(int32_t count);
    bool SendRun(int32_t first, int32_t end);
    bool SendSingles(int32_t first, int32_t end);
    // After a refused send: true when it is worth trying again (the buffer had room again).
    bool WaitToSend(int error);
    void ArmTimer();

    rySockRUDPEndpoint mEndpoint;
    ryRijndael mCipher;
    ryString mHost;
    int mHostPort = 0;
    ryTrigger mTrigger;
    rySemaphore mAcceptEvent;
    rySemaphore mOpened;
    bool mOpenFailed = false;
    uint8_t mKeyBytes[16] = {};
    // Datagrams of the wrong size: a few log lines, then a count.
    ryLogThrottle mSizeLog{rySockRUDPCore::kRefusalLogBurst, rySockRUDPCore::kRefusalLogInterval};
    static_assert(sizeof(rySockRUDPOutgoing) > 0, "the core's datagrams");
    std::atomic<bool> mDrainWanted{false};
    rySemaphore mDrained;
    std::unique_ptr<rySockRUDPOutgoing[]> mOutgoing;
    std::vector<rySockRUDPIncoming> mIncoming;
    std::unique_ptr<rySockUDPDatagram[]> mDatagrams;
    std::unique_ptr<uint8_t[]> mReceiveArea;
    bool mSegmenting = true;
    bool mCoalescing = false;
    int32_t mReceiveCount = kBatch;

    // Guards the requests, the changed works and the state of the work thread.
    std::mutex mWorkMutex;
    std::condition_variable mWorkAnswered;
    std::vector<WorkRequest*> mWorkRequests;
    std::vector<rySockRUDPWork*> mChangedWorks;
    bool mWorkThreadRuns = false;
    int32_t mWorkLimit = kMaxWorks;
    // The socket's thread, once it runs: its own writes need no wake-up.
    std::atomic<std::thread::id> mSocketThread{};
    // The socket's thread only.
    std::unordered_map<rySockRUDPWork*, AdoptedWork> mWorks;
    std::unordered_map<ryEventClient*, rySockRUDPWork*> mWorkClients;
    std::vector<rySockRUDPWork*> mDueWorks;
};
