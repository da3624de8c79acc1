#pragma once

#include "ryMessage.h"
#include "ryMutex.h"
#include "rySockClnt.h"
#include "ryStopWatch.h"
#include "ryThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class PeerServerConfig;

// One client connection of a peer server, served on its own thread: requests framed by a form
// feed go to Handle one after another until the client closes, sends no valid request in time
// (the first-request time at the start, the idle time after), sends a frame longer than any
// request, takes no bytes of a reply for the send timeout, Handle ends it, or the server stops.
// Frames that are no request (empty, too many fields, a NUL byte, which would cut the request
// short) are counted, not handled, and do not count as activity; their counts, and those of
// requests Handle rejects, go to the log at a limited rate.
// Whatever happens on it stays on it.
// Threads: the server's loop creates, starts and deletes it (after its end); everything else,
// Handle included, runs on the connection's own thread. Interrupt may come from any thread.
class PeerConnection : public ryThread {
public:
    // Requests are short; a longer frame is not a request.
    static constexpr int32_t kMaxRequestLength = 16 * 1024;
    // No request has more than a dozen fields; thousands would cost the server far more work
    // than any request is worth.
    static constexpr int32_t kMaxRequestFields = 64;
    // How often a waiting connection looks at the stop flag.
    static constexpr int32_t kWaitSliceMs = 200;
    // Rejected frames go to the log as one summary line at most this often, and at the end.
    static constexpr int32_t kRejectLogIntervalMs = 5000;

    // name starts the log lines (a class name, static text); stopping and config must outlive
    // the connection; number tells connections from one address apart in the log.
    PeerConnection(const char* name, std::unique_ptr<rySockClnt> socket, int32_t number,
                   const std::atomic<bool>& stopping, const PeerServerConfig& config);

    // "<address> #<number>".
    const ryString& GetPeer() const { return mPeer; }
    // The client's address, "%d.%d.%d.%d".
    const ryString& GetAddress() const { return mAddress; }
    // Any thread: shuts the socket down, so that a read or write waiting for the client
    // returns at once and the connection's thread ends.
    void Interrupt();
    void Execute() override;

protected:
    // Why a frame was not handled.
    enum Reject { kEmpty, kTooManyFields, kUnknown, kNulByte, kRejectKinds };

    // False for a request the server has no answer for: it is counted as rejected, not
    // handled.
    virtual bool IsKnown(const ryMessage& /*request*/) const { return true; }
    // The answer to a request that is not known, after it was counted (default: none). It
    // writes no log line of its own: junk is logged only in the counts.
    virtual void AnswerUnknown(const ryMessage& /*request*/) {}
    // Answers one request; false when the connection is to end after it.
    virtual bool Handle(const ryMessage& request) = 0;
    // Runs on the connection's thread once the last request was handled (or the connection
    // failed), before the socket closes.
    virtual void OnEnd() {}
    // Counts a rejected frame or request for the summary line.
    void CountRejected(Reject kind);
    // Runs for each rejected frame or request: the place for a server's error reply.
    virtual void OnRejected(Reject /*kind*/) {}

    rySockClnt& GetSocket() { return *mSocket; }
    // Hands the socket on (to a relay that serves it from now on): Interrupt no longer reaches
    // it, and Handle must return false, since the connection has nothing more to read.
    std::unique_ptr<rySockClnt> TakeSocket();
    bool IsStopping() const { return mStopping; }
    const char* GetName() const { return mName; }

private:
    void Serve();
    // Waits for the next valid request; false when its time ran out or the server stops.
    bool ReadRequest(ryMessage& request);
    // The frame as a request; false (and counted) when it is none.
    bool ParseRequest(ryString& frame, ryMessage& request);
    bool TimeRanOut() const;
    // The summary of rejected frames, when there are new ones and (unless final) the last
    // summary is old enough.
    void LogRejected(bool final);
    void CloseSocket();

    const char* mName;
    std::unique_ptr<rySockClnt> mSocket;
    const std::atomic<bool>& mStopping;
    int32_t mIdleMs;
    int32_t mFirstRequestMs;
    ryString mPeer;
    ryString mAddress;
    // The descriptor as accepted: Interrupt shuts it down while mOpen, under mSocketMutex, so
    // that it never reaches a number the system gave out again after the close.
    const int mDescriptor;
    ryMutex mSocketMutex;
    bool mOpen = true;
    bool mHadRequest = false;
    ryStopWatch mSinceRequest;
    ryStopWatch mSinceRejectLog;
    int64_t mRejected[kRejectKinds] = {};
    int64_t mRejectedLogged = 0;
};
