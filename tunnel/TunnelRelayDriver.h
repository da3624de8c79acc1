#pragma once
#include "TunnelMeter.h"
#include "TunnelRelay.h"
#include "TunnelSide.h"
#include "ryDescriptorWatch.h"
#include "rySockRUDPWork.h"
#include "ryTrigger.h"

#include <atomic>
#include <memory>

class ryException;
class rySockClnt;
class rySockRUDPSession;

// Runs one tunnel's relay on whichever loop serves it: the tunnel's own task, or the thread
// of the session's socket (as its rySockRUDPWork). It owns the two sides, the relay, and what
// the loop waits on for them (the local connection's descriptor, or standard input and
// output, and the linger's end); it steps the relay after each event and sets the waits to
// what the relay asks for. The session's changes and the TLS stream's events come from the
// loop that watches them.
//
// Threads: set up on the tunnel's thread; from Start on, only the serving loop's thread calls
// it. GetDropped and IsDone may be read from any thread.
class TunnelRelayDriver : public rySockRUDPWork {
public:
    // Hears from the driver, on the serving loop's thread: it must only log and wake.
    class Listener {
    public:
        virtual ~Listener() = default;
        // TunnelRelay::Event bits.
        virtual void OnRelayEvents(uint32_t events) = 0;
        // The relay is done.
        virtual void OnRelayEnd(TunnelRelay::End end) = 0;
        // A side raised: the relay stops.
        virtual void OnRelayError(ryException& error) = 0;
        // The local connection has failed (an errno value) while it was not read: the relay
        // stops.
        virtual void OnLocalError(int error) = 0;
    };

    TunnelRelayDriver(Listener& listener, int32_t lingerMs);
    TunnelRelayDriver(const TunnelRelayDriver&) = delete;
    TunnelRelayDriver& operator=(const TunnelRelayDriver&) = delete;

    // The local side: a TCP connection (its writes go through writer), or two descriptors.
    void UseLocalSocket(rySockClnt& socket, TunnelSocketSide::Writer writer);
    void UseStdio(int input, int output);
    // The far side: a session (its FIN lets the far side still answer), or the TLS stream
    // (closing it ends the relay), with start the bytes that came with its answer.
    void UseSession(rySockRUDPSession& session);
    void UseStream(rySockClnt& stream, TunnelSocketSide::Writer writer, const ryString& start);

    // Told the bytes moved after every step (null: none). Outlives the driver.
    void SetMeter(TunnelMeter* meter) { mMeter = meter; }

    // The first step, on the serving loop's thread, once its waits are registered.
    void Start() { Step(TunnelRelay::kAllReady); }
    // The TLS stream's events, from the loop that watches it.
    void OnStreamReadable() { Step(TunnelRelay::kFarReadable); }
    void OnStreamWritable() { Step(TunnelRelay::kFarWritable); }

    // rySockRUDPWork; the own task forwards the same calls.
    void GetClients(std::vector<ryEventClient*>& clients) override;
    void OnSessionChange() override;
    void OnEvent(ryEventClient& client) override;

    // Stops the relay where it is (what it held for the far side counts as dropped) and
    // everything it waits on. The serving loop's thread, or the owner's once nobody serves it.
    void Stop();
    bool IsDone() const { return mDone; }
    // Bytes of the local side that the far side never took (the held rest counts once done).
    int64_t GetDropped() const { return mDropped; }

private:
    TunnelRelay& Relay();
    void Step(uint32_t ready);
    void UpdateWaits();
    // The local connection reported something while the relay reads nothing from it: only its
    // error counts.
    bool LocalFailed();

    Listener& mListener;
    const int32_t mLingerMs;
    std::unique_ptr<TunnelSide> mLocal;
    std::unique_ptr<TunnelSide> mFar;
    std::unique_ptr<TunnelRelay> mRelay;
    rySockClnt* mLocalSocket = nullptr;
    rySockClnt* mStream = nullptr;
    rySockRUDPSession* mSession = nullptr;
    // The local connection, or standard input; standard output.
    ryDescriptorWatch mInput;
    ryDescriptorWatch mOutput;
    bool mStdio = false;
    // The local connection reported a hang-up (closed both ways) while the relay did not want
    // to read it: no longer polled for errors, since it would report the same at once, again
    // and again; the relay reads its end once it wants to read.
    bool mLocalHungUp = false;
    ryTrigger mLinger;
    // The relay's deadline the trigger is armed for (-1: none).
    int64_t mArmedDeadline = -1;
    TunnelMeter* mMeter = nullptr;
    std::atomic<bool> mDone{false};
    std::atomic<int64_t> mDropped{0};
};
