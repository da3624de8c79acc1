#include "PeerConnection.h"

#include "CredentialHash.h"
#include "MessageMask.h"
#include "ryException.h"
#include "ryStopWatch.h"

#include <exception>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

const char* const kTerminator = "\f";

} // namespace

PeerConnection::PeerConnection(const char* name, std::unique_ptr<rySockClnt> socket, int32_t number,
                               const std::atomic<bool>& stopping, int32_t idleSeconds)
    : mName(name), mSocket(std::move(socket)), mStopping(stopping), mIdleMs(idleSeconds * 1000) {
    mPeer.Format("%s #%d", mSocket->GetPeerAddress().GetText(), number);
    mSocket->SetMaxFrameLength(kMaxRequestLength);
    // A client that stops reading must not hold a blocking write for ever.
    timeval limit{idleSeconds, 0};
    if (setsockopt(mSocket->GetDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        Log(0, "%s %s: no send timeout", mName, mPeer.GetText());
}

void PeerConnection::Execute() {
    try {
        Serve();
        Log(1, "%s %s: closed", mName, mPeer.GetText());
    } catch (const ryException& e) {
        if (e.GetErrorText() == "Socket closed")
            Log(1, "%s %s: closed by the client", mName, mPeer.GetText());
        else
            LogException(1, e, "%s %s", mName, mPeer.GetText());
    } catch (const std::exception& e) {
        Log(0, "%s %s: %s", mName, mPeer.GetText(), e.what());
    }
    try {
        OnEnd();
    } catch (const ryException& e) {
        LogException(0, e, "%s %s: at the end", mName, mPeer.GetText());
    } catch (const std::exception& e) {
        Log(0, "%s %s: at the end: %s", mName, mPeer.GetText(), e.what());
    }
    mSocket->Close();
    CredentialHash::ReleaseThreadState();
}

void PeerConnection::Serve() {
    ryMessage request;
    while (ReadRequest(request)) {
        Log(1, "%s %s: %s", mName, mPeer.GetText(), MessageMask::ToText(request).GetText());
        if (!Handle(request))
            return;
    }
}

bool PeerConnection::ReadRequest(ryMessage& request) {
    ryStopWatch idle;
    idle.Start();
    for (;;) {
        if (mStopping)
            return false;
        // Reads what has arrived without waiting; raises when the client has gone.
        if (mSocket->ReadMessage(request, kTerminator, 0))
            return true;
        if (idle.Elapsed() >= mIdleMs) {
            Log(1, "%s %s: no request for %d s, closing", mName, mPeer.GetText(), mIdleMs / 1000);
            return false;
        }
        mSocket->WaitForData(kWaitSliceMs, false);
    }
}
