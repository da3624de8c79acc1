#pragma once

#include "ryFrameSplitter.h"
#include "rySockBase.h"

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

class ryDeadline;
class ryMessage;
class rySemaphore;

// One datagram of a batch: the address it goes to or came from, and its bytes.
struct rySockUDPDatagram {
    sockaddr_in address{};
    uint8_t* data = nullptr; // caller's buffer
    int32_t length = 0;      // bytes to send / bytes received
    int32_t capacity = 0;    // receive: size of data
    // Received with coalescing on: data holds datagrams of this size one after another (the
    // last may be shorter); 0 when it holds one datagram.
    int32_t segment = 0;
};

// A UDP socket bound to a port on all IPv4 interfaces. One peer address serves both ways:
// ReadFrom stores the sender of the datagram just read and Write sends to it, so a write after
// a read answers the last sender. Frames may span datagrams, and one datagram may carry
// several; frames read but not handed out wake the loop again as with rySockClnt.
// The datagram calls (SendTo, SendBatch, ReceiveFrom, ReceiveBatch) leave that peer address
// alone and take or report an address with each datagram, so that one socket can serve many
// peers; they never block and never close the socket.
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
    // One datagram to the peer address, waiting for room in the send buffer. A failure
    // throws; the socket stays open.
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

    // Resolves host once (through the process-wide resolver, as SetDestination does) into an
    // IPv4 address with port; throws as SetDestination does on failure.
    static sockaddr_in ResolveAddress(const char* host, int port);
    // One datagram to address, non-blocking. True when the kernel took it (*error 0). False
    // when it did not: the send buffer is full (EAGAIN, ENOBUFS) or an error is reported for an
    // earlier datagram (ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ...); the errno goes to
    // *error when given, nothing is thrown or logged and the socket stays usable. Throws -1
    // "Socket not open" on a closed socket only.
    bool SendTo(const sockaddr_in& address, const void* data, int32_t length, int* error = nullptr);
    // Up to count datagrams (address, data, length) in order, in one system call as a rule:
    // how many the kernel took (0..count). Stops at the first one refused, whose errno goes to
    // *error when given (0 when all went). Never blocks, throws only as SendTo.
    int32_t SendBatch(const rySockUDPDatagram* datagrams, int32_t count, int* error = nullptr);
    // One datagram, non-blocking: its length, 0 when none is waiting, the sender in from. A
    // datagram longer than size is dropped with a log line (0). An error reported for an
    // earlier send (ECONNREFUSED and the like) counts as none; other failures throw, and the
    // socket stays open.
    int32_t ReceiveFrom(void* buffer, int32_t size, sockaddr_in& from);
    // Up to count datagrams in one system call: fills address and length of each and returns
    // how many (0 when none is waiting). A datagram longer than its entry's capacity is dropped
    // with a log line and not counted; the entries after it move to the front, each keeping
    // its data pointer and capacity with it (the array holds the same buffers, in another
    // order). Errors as ReceiveFrom.
    int32_t ReceiveBatch(rySockUDPDatagram* datagrams, int32_t count);
    // Lets the kernel hand several datagrams of one sender and size over as one entry of
    // ReceiveBatch (see rySockUDPDatagram::segment), which saves a pass through the kernel per
    // datagram. False when the kernel cannot; nothing changes then.
    bool SetReceiveCoalescing(bool on);
    // Sends length bytes to address as datagrams of segmentSize bytes each (the last may be
    // shorter) in one system call, cut by the kernel. As SendTo otherwise; an error of EIO,
    // EINVAL or ENOPROTOOPT means the kernel cannot cut and SendBatch is the way.
    bool SendSegments(const sockaddr_in& address, const void* data, int32_t length,
                      int32_t segmentSize, int* error = nullptr);
    // The same from pieces that the kernel joins (no copy into one buffer first).
    bool SendSegments(const sockaddr_in& address, const iovec* pieces, int32_t count,
                      int32_t segmentSize, int* error = nullptr);
    // Kernel buffer sizes in bytes (0 or less: left as they are). With the privilege to do so
    // (root) the system maximum does not cap them. Best effort after Open: never throws.
    void SetBufferSizes(int32_t receiveBytes, int32_t sendBytes);
    // "a.b.c.d:port".
    static ryString FormatSockAddress(const sockaddr_in& address);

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
    static in_addr Resolve(const char* host, const char* where);
    void RequireOpen(const char* where) const;
    // Flags of every send: MSG_DONTROUTE when set.
    int SendFlags() const { return mDontRoute ? MSG_DONTROUTE : 0; }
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
    // Scratch of the batch calls.
    std::vector<mmsghdr> mHeaders;
    std::vector<iovec> mVectors;
    bool mCoalescing = false;
    // Control space of each batch entry, for the size of coalesced datagrams.
    std::vector<char> mControls;

    char mReadArea[kReadAreaSize];
};
