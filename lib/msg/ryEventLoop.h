#pragma once

#include "ryEventClient.h"
#include "ryList.h"
#include "ryMessage.h"
#include "rySemaphore.h"
#include "ryStopWatch.h"

#include <atomic>
#include <poll.h>
#include <sys/types.h>
#include <vector>

class ryException;
class ryDataBlock;
class ryDataQueue;
class ryMessageQueue;
class ryNamedPipe;
class ryPipe;
class ryProcess;
class ryProcessPipe;
class rySerial;
class rySockClnt;
class rySockSrv;
class rySockUDP;
class ryThread;
class ryTrigger;
class ryWebRequest;
class ryWebRequestQueue;

// A poll loop over registered clients with a built-in millisecond timer. Each pass waits once,
// serves at most one client (rotating the list for fairness) and calls one handler.
//
// Threads: Run and every handler execute on the thread that runs the loop. Other threads touch
// a loop only through StopLoop and through the queues that wake it; AddClient and RemoveClient
// belong to the loop's thread (or to its owner before Run starts and after it returned).
class ryEventLoop : public virtual ryObject {
public:
    // Called on a loop's thread for every child-exit record read (pid, exit code).
    using ChildExitHandler = void (*)(int32_t pid, int32_t exitCode);

    ryEventLoop();
    ryEventLoop(const ryEventLoop&) = delete;
    ryEventLoop& operator=(const ryEventLoop&) = delete;
    ~ryEventLoop() override;

    // Appends the client unless it is registered already (then only true is returned).
    bool AddClient(ryEventClient* client, bool owns);
    bool RemoveClient(ryEventClient* client, bool deleteClient);
    bool HasClient(ryEventClient* client) const;
    int32_t GetClientCount() const { return mClients.GetCount(); }

    // ms = 0 switches the timer off. Missed periods are not replayed.
    void SetTimer(int32_t ms);
    int32_t GetTimer() const { return mTimerInterval; }

    // Returns when the loop is stopped (consuming one stop token) or poll fails.
    void Run();
    // Any thread. Each call deposits one stop token, so a stop before Run ends the first pass.
    void StopLoop();
    // Any thread. Whether a stop token waits; a handler that works for long looks here.
    bool IsStopRequested() const { return mStopRequested; }
    // Readable while a stop token waits. A blocking wait inside a handler may poll it beside
    // its own descriptor (never read it: the token belongs to Run) to end as soon as the loop
    // is asked to stop.
    int GetStopDescriptor() const { return mStop.GetReadDescriptor(); }

    // Writes the child-exit record (pid, exit code) that wakes the loops.
    void SigChild(int32_t pid, int32_t exitCode);
    // Any thread. Hands every child-exit record written so far to the handler, as the loops
    // would; for an owner that must know whether its child ended while no loop may read.
    static void ReadChildExits();
    // Any thread. Sends signal to a child of this process unless the child has been reaped:
    // its id may belong to another process by then. False when nothing was sent. While it
    // runs, the reaper leaves ended children for it to reap.
    static bool SignalChild(pid_t pid, int signal);

    // Sets up the process's signals once at start-up: SIGPIPE ignored, SIGCHLD reaped into the
    // child-exit pipe.
    static void InstallSignals();
    // The child-process registry installs itself here; records without a handler are dropped.
    static void SetChildExitHandler(ChildExitHandler handler);

    // The registry of running loops (tasks add theirs while their thread runs).
    static void RegisterLoop(ryEventLoop* loop);
    static void UnregisterLoop(ryEventLoop* loop);
    static ryEventLoop* GetFirstLoop();
    static bool IsRegistered(const ryEventLoop* loop);

    // The timer step after a pass that took elapsedMs: the new time to the timer and whether
    // OnTimer is due. Missed periods are skipped, not replayed.
    static int32_t AdvanceTimer(int32_t timeToTimer, int32_t elapsedMs, int32_t interval,
                                bool& fire);

    // The handler table. All run on the loop's thread.
    virtual void OnTimer() {}
    virtual void OnMessageQueue(ryMessageQueue& queue);
    virtual void OnMessage(ryMessage&) {}
    virtual void OnDataQueue(ryDataQueue& queue);
    virtual void OnTelegram(ryDataBlock*&) {}
    virtual void OnDataContainer(ryDataBlock*&) {}
    virtual void OnAcceptSocket(rySockSrv&) {}
    virtual void OnReadSocket(rySockClnt&) {}
    virtual void OnWriteSocket(rySockClnt&) {}
    virtual void OnSocketError(rySockClnt&, ryException&) {}
    virtual void OnReadUDPSocket(rySockUDP&) {}
    virtual void OnProcessTerminate(ryProcess&) {}
    virtual void OnReadProcessPipe(ryProcessPipe&) {}
    virtual void OnThreadTerminate(ryThread&) {}
    virtual void OnWebRequestQueue(ryWebRequestQueue&) {}
    virtual void OnWebRequest(ryWebRequest&) {}
    virtual void OnReadSerial(rySerial&) {}
    virtual void OnReadPipe(ryPipe&) {}
    virtual void OnReadNamedPipe(ryNamedPipe&) {}
    virtual void OnTrigger(ryTrigger&) {}
    virtual void OnEvent(ryEventClient&) {}

private:
    int BuildPollSet();
    void ReadChildExit();
    void Serve(ryEventClient* client, short revents);
    int32_t LowerTimeoutForTriggers(int32_t timeout);
    void FireDueTriggers();

    int32_t mTimerInterval = 0;
    int32_t mTimeToTimer = 0;
    ryStopWatch mStopWatch;
    ryList<ryEventClient> mClients;
    rySemaphore mStop;
    std::atomic<bool> mStopRequested{false};
    // The pass's poll set; kept between passes to avoid allocating each time.
    std::vector<pollfd> mPollSet;
    std::vector<ryEventClient*> mPolledClients;
};
