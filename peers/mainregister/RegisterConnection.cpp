#include "RegisterConnection.h"

#include "CredentialHash.h"
#include "FileService.h"
#include "LoginCheck.h"
#include "MessageMask.h"
#include "ryException.h"
#include "ryMessage.h"
#include "ryStopWatch.h"

#include <exception>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

const char* const kTerminator = "\f";

} // namespace

RegisterConnection::RegisterConnection(std::unique_ptr<rySockClnt> socket, int32_t number,
                                       LoginCheck& logins, const FileService& files,
                                       const std::atomic<bool>& stopping, int32_t idleSeconds)
    : mSocket(std::move(socket)), mLogins(logins), mFiles(files), mStopping(stopping),
      mIdleMs(idleSeconds * 1000) {
    mPeer.Format("%s #%d", mSocket->GetPeerAddress().GetText(), number);
    mSocket->SetMaxFrameLength(kMaxRequestLength);
    // A client that stops reading must not hold a blocking write for ever.
    timeval limit{idleSeconds, 0};
    if (setsockopt(mSocket->GetDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        Log(0, "RegisterConnection %s: no send timeout", mPeer.GetText());
}

void RegisterConnection::Execute() {
    try {
        Serve();
        Log(1, "RegisterConnection %s: closed", mPeer.GetText());
    } catch (const ryException& e) {
        if (e.GetErrorText() == "Socket closed")
            Log(1, "RegisterConnection %s: closed by the client", mPeer.GetText());
        else
            LogException(1, e, "RegisterConnection %s", mPeer.GetText());
    } catch (const std::exception& e) {
        Log(0, "RegisterConnection %s: %s", mPeer.GetText(), e.what());
    }
    mSocket->Close();
    CredentialHash::ReleaseThreadState();
}

void RegisterConnection::Serve() {
    ryMessage request;
    while (ReadRequest(request))
        if (!Handle(request))
            return;
}

bool RegisterConnection::ReadRequest(ryMessage& request) {
    ryStopWatch idle;
    idle.Start();
    for (;;) {
        if (mStopping)
            return false;
        // Reads what has arrived without waiting; raises when the client has gone.
        if (mSocket->ReadMessage(request, kTerminator, 0))
            return true;
        if (idle.Elapsed() >= mIdleMs) {
            Log(1, "RegisterConnection %s: no request for %d s, closing", mPeer.GetText(),
                mIdleMs / 1000);
            return false;
        }
        mSocket->WaitForData(kWaitSliceMs, false);
    }
}

bool RegisterConnection::Handle(const ryMessage& request) {
    Log(1, "RegisterConnection %s: %s", mPeer.GetText(), MessageMask::ToText(request).GetText());
    if (request.IsNamed("login")) {
        ryMessage reply;
        mAuthorized = mLogins.Answer(request, mPeer, reply);
        mSocket->WriteMessage(reply, kTerminator);
        return true;
    }
    if (request.IsNamed("file")) {
        ServeFile(request);
        return request.GetField("keepalive") == "1";
    }
    Log(1, "RegisterConnection %s: unknown request ignored", mPeer.GetText());
    return true;
}

void RegisterConnection::ServeFile(const ryMessage& request) {
    if (mAuthorized) {
        mFiles.Serve(*mSocket, request);
        return;
    }
    Log(1, "RegisterConnection %s: file request without an accepted login refused",
        mPeer.GetText());
    mSocket->WriteMessage(FileService::NotFoundReply(), kTerminator);
}
