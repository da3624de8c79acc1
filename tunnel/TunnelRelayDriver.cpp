/*
 * Binds a tunnel's two sides to a TunnelRelay and drives it from loop events. The Use calls
 * install a local side (socket or stdio) and a far side (session or stream). The relay is built
 * lazily from those two on first use, so both must be set before the first step. Each event
 * becomes a set of ready bits for Step, which steps the relay, reports its events and end to the
 * listener, and then has UpdateWaits set what the descriptors and the linger trigger wait for.
 * After Stop, events and steps do nothing.
 */
#include "TunnelRelayDriver.h"

#include "ryException.h"
#include "rySockClnt.h"
#include "rySockRUDPSession.h"
#include "ryStopWatch.h"

TunnelRelayDriver::TunnelRelayDriver(Listener& listener, int32_t lingerMs)
    : mListener(listener), mLingerMs(lingerMs) {}

void TunnelRelayDriver::UseLocalSocket(rySockClnt& socket, TunnelSocketSide::Writer writer) {
    mLocalSocket = &socket;
    mLocal = std::make_unique<TunnelSocketSide>(socket, std::move(writer));
    // Only the descriptor is registered here; which directions it waits for is set later through
    // Want in UpdateWaits.
    mInput.Watch(socket.GetDescriptor());
}

void TunnelRelayDriver::UseStdio(int input, int output) {
    mStdio = true;
    mLocal = std::make_unique<TunnelStdioSide>(input, output);
    mInput.Watch(input);
    mOutput.Watch(output);
}

void TunnelRelayDriver::UseSession(rySockRUDPSession& session) {
    mSession = &session;
    mFar = std::make_unique<TunnelSessionSide>(session);
}

void TunnelRelayDriver::UseStream(rySockClnt& stream, TunnelSocketSide::Writer writer,
                                  const ryString& start) {
    mStream = &stream;
    auto far = std::make_unique<TunnelSocketSide>(stream, std::move(writer));
    far->SetStart(start);
    mFar = std::move(far);
}

void TunnelRelayDriver::GetClients(std::vector<ryEventClient*>& clients) {
    clients.push_back(&mInput);
    if (mStdio)
        clients.push_back(&mOutput);
    clients.push_back(&mLinger);
}

TunnelRelay& TunnelRelayDriver::Relay() {
    // A session's FIN lets the far side still answer; the end of a TLS stream closes it.
    if (!mRelay)
        mRelay = std::make_unique<TunnelRelay>(*mLocal, *mFar, mLingerMs, mSession != nullptr);
    return *mRelay;
}

void TunnelRelayDriver::OnSessionChange() {
    if (!mSession)
        return;
    // Cleared before the session is looked at, so that no later change is missed.
    mSession->ClearEvent();
    // A session change may mean new data or freed send room, so both far bits are passed and the
    // relay checks each.
    Step(TunnelRelay::kFarReadable | TunnelRelay::kFarWritable);
}

void TunnelRelayDriver::OnEvent(ryEventClient& client) {
    if (mDone)
        return;
    uint32_t ready = 0;
    if (&client == &mLinger) {
        // The linger fired: it is reset and the armed deadline forgotten, so UpdateWaits arms it
        // again for the relay's next deadline; ready stays 0, and the step only lets the relay
        // check its timers.
        mLinger.Reset();
        mArmedDeadline = -1;
    } else if (&client == &mOutput) {
        ready = TunnelRelay::kLocalWritable;
    } else if (&client == &mInput && mInput.WasWritable()) {
        ready = TunnelRelay::kLocalWritable;
    } else if (&client == &mInput) {
        // A wake while the relay wants no reading can only report an error or a hang-up; an error
        // ends the relay in LocalFailed, and a hang-up stops the error polling.
        if (!mStdio && !Relay().WantsLocalRead()) {
            if (!LocalFailed()) {
                mLocalHungUp = true;
                UpdateWaits();
            }
            return;
        }
        ready = TunnelRelay::kLocalReadable;
    }
    Step(ready);
}

bool TunnelRelayDriver::LocalFailed() {
    int error = mLocalSocket->GetPendingError();
    if (error == 0)
        return false;
    // Stopped before the listener hears of it, so the listener already sees a done driver.
    Stop();
    mListener.OnLocalError(error);
    return true;
}

void TunnelRelayDriver::Step(uint32_t ready) {
    if (mDone)
        return;
    try {
        // The local connection's write buffer first: what it sends makes room for the relay.
        if ((ready & TunnelRelay::kLocalWritable) && mLocalSocket)
            mLocalSocket->WriteNonBlockingNext();
        TunnelRelay& relay = Relay();
        // The same millisecond clock as UpdateWaits, so the relay's deadline and the armed delay
        // agree.
        relay.Step(ryStopWatch::NowMs(), ready);
        uint32_t events = relay.TakeEvents();
        // Copied into the atomic after each step, so GetDropped can be read from other threads.
        mDropped = relay.GetDropped();
        if (mMeter)
            mMeter->SetMoved(relay.GetMovedUp(), relay.GetMovedDown());
        if (events)
            mListener.OnRelayEvents(events);
        // No UpdateWaits after the end: Stop has already cleared every wait.
        if (relay.IsDone()) {
            Stop();
            mListener.OnRelayEnd(relay.GetEnd());
            return;
        }
        UpdateWaits();
    } catch (ryException& e) {
        Stop();
        mListener.OnRelayError(e);
    }
}

void TunnelRelayDriver::UpdateWaits() {
    TunnelRelay& relay = Relay();
    // Bytes still in the socket's write buffer need a writable wake even when the relay has
    // nothing to write, since Step flushes them first.
    bool localUnsent = mLocalSocket && mLocalSocket->GetWriteBufferLength() > 0;
    if (mStdio) {
        mInput.Want(relay.WantsLocalRead(), false);
        mOutput.Want(false, relay.WantsLocalWrite());
    } else {
        // Its errors count while it is read from or not: a reset ends the tunnel at once.
        mInput.Want(relay.WantsLocalRead(), relay.WantsLocalWrite() || localUnsent, !mLocalHungUp);
    }
    if (mStream)
        mStream->PauseReading(!relay.WantsFarRead());
    int64_t deadline = relay.GetDeadline();
    // Rearmed only when the deadline changes. A negative deadline disarms (due 0); otherwise the
    // delay is at least 1 ms, so a deadline 5 ms past gives 1, not 0 or a negative value.
    if (deadline != mArmedDeadline) {
        mArmedDeadline = deadline;
        int64_t left = deadline - ryStopWatch::NowMs();
        mLinger.SetDue(deadline < 0 ? 0 : int32_t(left < 1 ? 1 : left));
    }
}

void TunnelRelayDriver::Stop() {
    mDone = true;
    if (mRelay)
        mDropped = mRelay->GetDropped() + mRelay->GetHeldUp();
    mInput.Want(false, false);
    mOutput.Want(false, false);
    // Due 0 disarms the linger, as for a negative deadline in UpdateWaits.
    mLinger.SetDue(0);
}
