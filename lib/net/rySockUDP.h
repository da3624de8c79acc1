#pragma once

#include "ryFrameSplitter.h"
#include "rySockBase.h"

#include <memory>

class ryDeadline;
class ryMessage;
class rySemaphore;

// A UDP socket bound to a port on all IPv4 interfaces. One peer address serves both ways:
// ReadFrom stores the sender of the datagram just read and Write sends to it, so a write after
// a read answers the last sender. Frames may span datagrams, and one datagram may carry
// several; frames read but not handed out wake the loop again as with rySockClnt.
// Threads: as every socket, the thread of its loop or the one task that uses it.
class rySockUDP : public rySockBase {
public:
    static constexpr int32_t kReadAreaSize = 1500;
    // The frame limit unless set otherwise: what one datagram could carry at most.
    static constexpr int32_t kMaxFrameLength = 64 * 1024;

    // Port 0 binds to any free port, which GetPort reports after Open.
    explicit rySockUDP(int port);
    rySockUDP(ryEventLoop* loop, int port);
    ~rySockUDP() override;

    void Open();
    void SetBroadcast(bool on);
    // Also sends every datagram with MSG_DONTROUTE.
    void SetDontRoute(bool on);

    // Makes host and port the peer address.
    void SetDestination(const char* host, int port);
    void WriteTo(const char* host, int port, const void* data, int32_t length);
    void WriteTo(const char* host, int port, const ryString& data);
    // One datagram to the peer address.
    void Write(const void* data, int32_t length);
    void Write(const ryString& data) { Write(data.GetText(), data.GetLength()); }
    // Text form (or text) and terminator in one datagram.
    void WriteMessageTo(const char* host, int port, const ryMessage& message,
                        const char* terminator);
    void WriteMessage(const ryMessage& message, const char* terminator);
    void WriteTextTo(const char* host, int port, const char* text, const char* terminator);
    void WriteText(const char* text, const char* terminator);

    // One datagram of at most size bytes, its sender stored as the peer address: the count,
    // 0 when none is waiting. A datagram longer than size is dropped with a log line (0).
    int32_t ReadFrom(void* buffer, int32_t size);
    // One frame without its terminator, as rySockClnt::ReadBlock: timeoutMs > 0 is one
    // deadline from the call's start. Datagrams cut short and frames longer than the limit
    // are dropped with a log line; the socket stays open.
    bool ReadBlock(ryString& out, const char* terminator, int32_t timeoutMs);
    bool ReadMessage(ryMessage& message, const char* terminator, int32_t timeoutMs);

    ryString GetPeerAddress() const { return FormatAddress(mPeer.sin_addr); }
    int GetPeerPort() const { return ntohs(mPeer.sin_port); }

    // kMaxFrameLength unless set; 0 or less sets that again.
    void SetMaxFrameLength(int32_t n) { mFrames.SetMaxFrameLength(n > 0 ? n : kMaxFrameLength); }
    int32_t GetMaxFrameLength() const { return mFrames.GetMaxFrameLength(); }
    int32_t GetPendingCount() const { return mFrames.GetPendingCount(); }

    void DispatchReadable(ryEventLoop& loop) override;

protected:
    void CloseEvent() override;

private:
    in_addr Resolve(const char* host);
    bool WaitForData(int32_t timeoutMs);
    // ReadFrom that also tells a dropped datagram apart from none.
    int32_t Receive(void* buffer, int32_t size, bool& dropped);
    // Reads until a frame is complete: false when the wait or the read brought nothing.
    bool ReceiveFrames(const char* terminator, const ryDeadline& deadline);
    void SignalWakeUp();

    bool mDontRoute = false;
    sockaddr_in mPeer{};
    socklen_t mPeerLength = sizeof(sockaddr_in);
    // The pending frames and the receive buffer.
    ryFrameSplitter mFrames;
    std::unique_ptr<rySemaphore> mWakeUp;
    ryString mWriteScratch;
    char mReadArea[kReadAreaSize];
};
