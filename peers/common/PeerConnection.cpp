/*
 * Runs one client connection on its own thread. Execute calls Serve, which loops over ReadRequest,
 * filters requests through IsKnown and passes the known ones to the subclass's Handle. ReadRequest
 * polls the socket without blocking and then waits up to kWaitSliceMs, checking the stop flag and
 * TimeRanOut between slices. Rejected frames are tallied in mRejected and summarized by
 * LogRejected at a limited rate. mSocketMutex and mOpen let Interrupt, called from any thread,
 * coexist with CloseSocket and TakeSocket on the connection's thread.
 */
#include "PeerConnection.h"

#include "CredentialHash.h"
#include "MessageMask.h"
#include "PeerServerConfig.h"
#include "ryException.h"
#include "ryFrameSplitter.h"

#include <algorithm>
#include <exception>
#include <sys/socket.h>

namespace {

const char* const kTerminator = "\f";
const char kFieldSeparator = '\t';

// The fields of a request text "name<TAB>key<TAB>value...", counted without parsing it.
int32_t FieldCount(const ryString& frame) {
    const char* text = frame.GetText();
    int64_t separators = std::count(text, text + frame.GetLength(), kFieldSeparator);
    return int32_t(std::min<int64_t>((separators + 1) / 2, INT32_MAX));
}

} // namespace

// Address and descriptor are captured here, so they stay usable after TakeSocket has handed the
// socket on.
PeerConnection::PeerConnection(const char* name, std::unique_ptr<rySockClnt> socket, int32_t number,
                               const std::atomic<bool>& stopping, const PeerServerConfig& config)
    : mName(name), mSocket(std::move(socket)), mStopping(stopping),
      mIdleMs(config.idleSeconds * 1000), mFirstRequestMs(config.firstRequestMs),
      mAddress(mSocket->GetPeerAddress()), mDescriptor(mSocket->GetDescriptor()),
      mSocketMutex("PeerConnection::mSocketMutex") {
    mPeer.Format("%s #%d", mAddress.GetText(), number);
    // A frame longer than this is not a request and ends the connection with the socket's error.
    mSocket->SetMaxFrameLength(kMaxRequestLength);
    // A client that stops reading must not hold a write, plain or TLS, for long.
    mSocket->SetSendTimeout(config.sendTimeoutMs);
}

void PeerConnection::Interrupt() {
    ryMutexLocker locker(&mSocketMutex);
    // Once CloseSocket or TakeSocket has cleared mOpen, the descriptor is no longer touched.
    if (mOpen)
        shutdown(mDescriptor, SHUT_RDWR);
}

void PeerConnection::CloseSocket() {
    ryMutexLocker locker(&mSocketMutex);
    mOpen = false;
    if (mSocket)
        mSocket->Close();
}

std::unique_ptr<rySockClnt> PeerConnection::TakeSocket() {
    ryMutexLocker locker(&mSocketMutex);
    mOpen = false;
    return std::move(mSocket);
}

// Serve and OnEnd catch their exceptions separately, so OnEnd runs even after a failure. The final
// summary and the close come after OnEnd, so OnEnd can still write to the client.
void PeerConnection::Execute() {
    try {
        Serve();
        Log(1, "%s %s: closed", mName, mPeer.GetText());
    } catch (const ryException& e) {
        // The socket's "Socket closed" text marks an ordinary close by the client rather than an
        // error.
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
    LogRejected(true);
    CloseSocket();
    CredentialHash::ReleaseThreadState();
}

void PeerConnection::Serve() {
    // Both watches start here, so the first-request time counts from the start of serving.
    mSinceRequest.Start();
    mSinceRejectLog.Start();
    ryMessage request;
    while (ReadRequest(request)) {
        // Such a request has already restarted the idle time in ReadRequest; it is counted and
        // never logged one by one.
        if (!IsKnown(request)) {
            CountRejected(kUnknown);
            AnswerUnknown(request);
            continue;
        }
        Log(1, "%s %s: %s", mName, mPeer.GetText(), MessageMask::ToText(request).GetText());
        // Handle returns false, for example, after it has passed the socket on with TakeSocket.
        if (!Handle(request))
            return;
    }
}

bool PeerConnection::ReadRequest(ryMessage& request) {
    for (;;) {
        if (mStopping || TimeRanOut())
            return false;
        // Reads what has arrived without waiting; raises when the client has gone.
        ryString frame;
        if (mSocket->ReadFrame(frame, kTerminator, 0)) {
            if (ParseRequest(frame, request)) {
                mHadRequest = true;
                mSinceRequest.Start();
                return true;
            }
            // Junk frames never restart mSinceRequest, so they cannot keep a connection alive past
            // its time.
            continue;
        }
        // Reached only when no complete frame is waiting, so summaries are written between bursts
        // and within the interval limit.
        LogRejected(false);
        // The wait is bounded, so the stop flag and the time limit are checked again at least
        // every kWaitSliceMs.
        mSocket->WaitForData(kWaitSliceMs, false);
    }
}

bool PeerConnection::ParseRequest(ryString& frame, ryMessage& request) {
    if (frame.IsEmpty()) {
        CountRejected(kEmpty);
        return false;
    }
    // Counted before parsing: the parse of a huge field list is the cost to avoid.
    if (FieldCount(frame) > kMaxRequestFields) {
        CountRejected(kTooManyFields);
        return false;
    }
    // Cleared first, so no field of the previous request carries over into this one.
    request.Clear();
    // A request with a NUL byte would be read as the text before it: refused whole.
    if (!ryFrameSplitter::ParseMessage(frame, kTerminator, request)) {
        CountRejected(kNulByte);
        return false;
    }
    return true;
}

bool PeerConnection::TimeRanOut() const {
    // The first request never gets longer than the idle time would give it.
    int32_t limit = mHadRequest ? mIdleMs : std::min(mFirstRequestMs, mIdleMs);
    if (mSinceRequest.Elapsed() < limit)
        return false;
    Log(1, "%s %s: no %srequest for %d ms, closing", mName, mPeer.GetText(),
        mHadRequest ? "" : "valid ", limit);
    return true;
}

void PeerConnection::CountRejected(Reject kind) {
    ++mRejected[kind];
    OnRejected(kind);
}

void PeerConnection::LogRejected(bool final) {
    int64_t total = 0;
    for (int64_t count : mRejected)
        total += count;
    // No line is written when nothing new was rejected; final skips the interval, so the last
    // counts always reach the log.
    if (total == mRejectedLogged || (!final && mSinceRejectLog.Elapsed() < kRejectLogIntervalMs))
        return;
    Log(0,
        "%s %s: rejected so far: %lld empty, %lld with more than %d fields, %lld unknown, %lld "
        "with a NUL byte",
        mName, mPeer.GetText(), (long long)mRejected[kEmpty], (long long)mRejected[kTooManyFields],
        kMaxRequestFields, (long long)mRejected[kUnknown], (long long)mRejected[kNulByte]);
    mRejectedLogged = total;
    mSinceRejectLog.Start();
}
