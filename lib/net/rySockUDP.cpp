/*
 * Wraps an IPv4 datagram socket in two styles. One has blocking writes and terminated-frame reads
 * for a single remembered peer (mPeer, set by SetDestination or by the last Receive). The other
 * has non-blocking per-address sends and receives, batched through sendmmsg and recvmmsg and
 * segmented through UDP_SEGMENT and UDP_GRO, for callers that serve many peers. Errors the kernel
 * reports for an earlier datagram are retried a few times instead of thrown. ReadBlock splits
 * datagrams into frames in mFrames, and while frames remain it points the event handle at a
 * released semaphore so that the loop dispatches the socket again without a new datagram.
 */
#include "rySockUDP.h"

#include "ryDeadline.h"
#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"
#include "rySemaphore.h"

#include <cerrno>
#include <cstring>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace {

// Errors the kernel reports for an earlier datagram (an ICMP message from its destination): they
// say nothing about the socket, which stays usable.
bool IsEarlierSendError(int error) {
    switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// Each such error is reported once; a receive tries again that often before it counts as none.
const int kReceiveAttempts = 4;

size_t ByteCount(int32_t length) {
    // Negative lengths become 0 instead of wrapping to a huge size_t.
    return size_t(length > 0 ? length : 0);
}

} // namespace

rySockUDP::rySockUDP(int port) : rySockUDP(nullptr, port) {}

rySockUDP::rySockUDP(ryEventLoop* loop, int port) : rySockBase(loop) {
    mPort = port;
    mFrames.SetMaxFrameLength(kMaxFrameLength);
}

rySockUDP::~rySockUDP() {
    Close();
}

// Drops the wake-up semaphore; a later ReadBlock with frames left creates a new one.
void rySockUDP::CloseEvent() {
    mWakeUp.reset();
}

void rySockUDP::Open() {
    // Frames left from an earlier socket are discarded, so none is handed out after reopening.
    mFrames.Clear();
    Close();
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mSocket == -1)
        ThrowErrno("rySockUDP::Open socket()");
    SetOption(SOL_SOCKET, SO_REUSEADDR, 1, true, "rySockUDP::Open setsockopt()");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = mBindAddress;
    address.sin_port = htons(uint16_t(mPort));
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        Close();
        ThrowError(error, "rySockUDP::Open bind()");
    }
    if (mPort == 0) {
        socklen_t length = sizeof address;
        if (getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ThrowErrno("rySockUDP::Open getsockname()");
        mPort = ntohs(address.sin_port);
    }
    SetNonBlocking();
    SetEventHandle(mSocket, ryEventHandle::kPlain);
    if (mEventLoop)
        mEventLoop->AddClient(this, false);
}

void rySockUDP::SetBroadcast(bool on) {
    SetOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, true, "rySockUDP::SetBroadcast setsockopt()");
}

void rySockUDP::SetDontRoute(bool on) {
    SetOption(SOL_SOCKET, SO_DONTROUTE, on ? 1 : 0, true, "rySockUDP::SetDontRoute setsockopt()");
    mDontRoute = on;
}

in_addr rySockUDP::Resolve(const char* host, const char* where) {
    in_addr address{};
    int code = ResolveHost(host, address);
    if (code != 0)
        ThrowResolverError(code, where);
    return address;
}

sockaddr_in rySockUDP::ResolveAddress(const char* host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr = Resolve(host, "rySockUDP::ResolveAddress() gethostbyname()");
    return address;
}

ryString rySockUDP::FormatSockAddress(const sockaddr_in& address) {
    ryString text = FormatAddress(address.sin_addr);
    text.AppendFormat(":%d", ntohs(address.sin_port));
    return text;
}

void rySockUDP::RequireOpen(const char* where) const {
    if (mSocket == -1)
        ThrowException(-1, "Socket not open", where);
}

void rySockUDP::SetDestination(const char* host, int port) {
    in_addr address = Resolve(host, "rySockUDP::WriteTo() gethostbyname()");
    // Cleared whole before filling, and the length set, so that Write passes sendto a complete
    // address.
    mPeer = sockaddr_in{};
    mPeer.sin_family = AF_INET;
    mPeer.sin_port = htons(uint16_t(port));
    mPeer.sin_addr = address;
    mPeerLength = sizeof mPeer;
}

void rySockUDP::WriteTo(const char* host, int port, const void* data, int32_t length) {
    SetDestination(host, port);
    Write(data, length);
}

void rySockUDP::WriteTo(const char* host, int port, const ryString& data) {
    WriteTo(host, port, data.GetText(), data.GetLength());
}

void rySockUDP::Write(const void* data, int32_t length) {
    // Write runs blocking: the saved flags come back from ClearNonBlocking and are restored on the
    // error path and on the success path.
    int flags = ClearNonBlocking();
    ssize_t sent;
    do
        sent = sendto(mSocket, data, ByteCount(length), SendFlags(),
                      reinterpret_cast<const sockaddr*>(&mPeer), mPeerLength);
    while (sent == -1 && errno == EINTR);
    if (sent == -1) {
        // The socket may serve other peers: one refused datagram leaves it open.
        int error = errno;
        // Flags are restored before throwing, so the socket keeps its earlier mode for other
        // callers.
        RestoreFlags(flags);
        ThrowError(error, "rySockClnt::Write() sendto()");
    }
    RestoreFlags(flags);
}

bool rySockUDP::SendTo(const sockaddr_in& address, const void* data, int32_t length, int* error) {
    RequireOpen("rySockUDP::SendTo()");
    ssize_t sent;
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode; failures are
    // returned through error, not thrown.
    do
        sent = sendto(mSocket, data, ByteCount(length), SendFlags() | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (sent == -1 && errno == EINTR);
    if (error)
        *error = sent == -1 ? errno : 0;
    return sent != -1;
}

int32_t rySockUDP::SendBatch(const rySockUDPDatagram* datagrams, int32_t count, int* error) {
    RequireOpen("rySockUDP::SendBatch()");
    if (error)
        *error = 0;
    if (count <= 0)
        return 0;
    // The scratch vectors are resized before any pointer into mVectors is taken, so the msg_iov
    // pointers stay valid for the calls below.
    mHeaders.resize(size_t(count));
    mVectors.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const rySockUDPDatagram& datagram = datagrams[i];
        mVectors[i] = iovec{datagram.data, ByteCount(datagram.length)};
        mHeaders[i] = mmsghdr{};
        // The kernel only reads the destination on send, so casting away const is harmless here.
        mHeaders[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&datagram.address);
        mHeaders[i].msg_hdr.msg_namelen = sizeof datagram.address;
        mHeaders[i].msg_hdr.msg_iov = &mVectors[i];
        mHeaders[i].msg_hdr.msg_iovlen = 1;
    }
    // One call takes them all unless one is refused (or the kernel's limit per call is
    // reached); a call that sent some does not tell why it stopped, the next one does.
    int32_t sent = 0;
    // Example: 10 datagrams, the first call takes 6, the next one from index 6 fails with EAGAIN:
    // error is EAGAIN and 6 is returned. A call returning 0 is reported as EAGAIN, so the loop
    // cannot spin.
    while (sent < count) {
        int taken = sendmmsg(mSocket, &mHeaders[size_t(sent)], unsigned(count - sent),
                             SendFlags() | MSG_DONTWAIT);
        if (taken > 0) {
            sent += taken;
        } else if (taken == -1 && errno == EINTR) {
            continue;
        } else {
            if (error)
                *error = taken == -1 ? errno : EAGAIN;
            break;
        }
    }
    return sent;
}

void rySockUDP::SetBufferSizes(int32_t receiveBytes, int32_t sendBytes) {
    if (mSocket == -1)
        return;
    // The forced options need the privilege to pass the system maximum; without it the plain
    // ones apply, capped.
    const char* where = "rySockUDP::SetBufferSizes setsockopt()";
    // The plain option is tried only when the forced one fails; neither failure throws.
    if (receiveBytes > 0 && !SetOption(SOL_SOCKET, SO_RCVBUFFORCE, receiveBytes, false, where))
        SetOption(SOL_SOCKET, SO_RCVBUF, receiveBytes, false, where);
    if (sendBytes > 0 && !SetOption(SOL_SOCKET, SO_SNDBUFFORCE, sendBytes, false, where))
        SetOption(SOL_SOCKET, SO_SNDBUF, sendBytes, false, where);
}

int32_t rySockUDP::ReceiveFrom(void* buffer, int32_t size, sockaddr_in& from) {
    RequireOpen("rySockUDP::ReceiveFrom()");
    // Only earlier-send errors count as attempts; EINTR retries without counting. After four such
    // errors the call answers 0, as if nothing were waiting.
    for (int attempt = 0; attempt < kReceiveAttempts;) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_TRUNC reports the datagram's real length, so one cut short can be told apart.
        ssize_t got = recvfrom(mSocket, buffer, ByteCount(size), MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got == -1) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (!IsEarlierSendError(errno))
                ThrowErrno("rySockUDP::ReceiveFrom()");
            ++attempt;
            continue;
        }
        // A datagram longer than the buffer was cut short; it is logged and dropped, answered with
        // 0 like no datagram.
        if (got > size) {
            Log(1, "rySockUDP::ReceiveFrom() datagram of %d bytes from %s dropped, longer than %d",
                int(got), FormatSockAddress(sender).GetText(), size);
            return 0;
        }
        from = sender;
        return int32_t(got);
    }
    return 0;
}

namespace {

// The size of the datagrams that the kernel joined into one entry; 0 when it did not.
int32_t CoalescedSize(const msghdr& header) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&header), control)) {
        if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO &&
            control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(control), sizeof size);
            return size;
        }
    }
    return 0;
}

} // namespace

bool rySockUDP::SetReceiveCoalescing(bool on) {
    int value = on ? 1 : 0;
    // mCoalescing changes only when the kernel accepted the option, so ReceiveBatch asks for
    // control data only when it can come.
    if (mSocket == -1 || setsockopt(mSocket, SOL_UDP, UDP_GRO, &value, sizeof value) != 0)
        return false;
    mCoalescing = on;
    return true;
}

bool rySockUDP::SendSegments(const sockaddr_in& address, const void* data, int32_t length,
                             int32_t segmentSize, int* error) {
    iovec vector{const_cast<void*>(data), ByteCount(length)};
    return SendSegments(address, &vector, 1, segmentSize, error);
}

bool rySockUDP::SendSegments(const sockaddr_in& address, const iovec* pieces, int32_t count,
                             int32_t segmentSize, int* error) {
    RequireOpen("rySockUDP::SendSegments()");
    // Room for exactly one control message holding the 16-bit segment size, zeroed so no stray
    // bytes reach the kernel.
    char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr header{};
    header.msg_name = const_cast<sockaddr_in*>(&address);
    header.msg_namelen = sizeof address;
    header.msg_iov = const_cast<iovec*>(pieces);
    header.msg_iovlen = size_t(count);
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* segment = CMSG_FIRSTHDR(&header);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // UDP_SEGMENT takes a 16-bit size, so segmentSize is cut to 16 bits.
    uint16_t size = uint16_t(segmentSize);
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    ssize_t sent;
    do
        sent = sendmsg(mSocket, &header, SendFlags() | MSG_DONTWAIT);
    while (sent == -1 && errno == EINTR);
    if (error)
        *error = sent == -1 ? errno : 0;
    return sent != -1;
}

int32_t rySockUDP::ReceiveBatch(rySockUDPDatagram* datagrams, int32_t count) {
    RequireOpen("rySockUDP::ReceiveBatch()");
    if (count <= 0)
        return 0;
    mHeaders.resize(size_t(count));
    mVectors.resize(size_t(count));
    // Each entry gets its own control slot; the slots are zeroed on every call so no earlier size
    // is read again.
    const size_t controlSize = CMSG_SPACE(sizeof(int));
    if (mCoalescing)
        mControls.assign(size_t(count) * controlSize, 0);
    for (int32_t i = 0; i < count; ++i) {
        rySockUDPDatagram& datagram = datagrams[i];
        // Reset first, so entries the kernel does not fill, or that get dropped, read as empty.
        datagram.length = 0;
        datagram.segment = 0;
        mVectors[i] = iovec{datagram.data, ByteCount(datagram.capacity)};
        mHeaders[i] = mmsghdr{};
        mHeaders[i].msg_hdr.msg_name = &datagram.address;
        mHeaders[i].msg_hdr.msg_namelen = sizeof datagram.address;
        mHeaders[i].msg_hdr.msg_iov = &mVectors[i];
        mHeaders[i].msg_hdr.msg_iovlen = 1;
        if (mCoalescing) {
            mHeaders[i].msg_hdr.msg_control = mControls.data() + size_t(i) * controlSize;
            mHeaders[i].msg_hdr.msg_controllen = controlSize;
        }
    }
    int received = -1;
    // The continue re-tests the condition: a result other than -1 ends the loop, EINTR calls again
    // without counting. After four earlier-send errors received stays -1, the loop below does not
    // run and 0 is returned.
    for (int attempt = 0; received == -1 && attempt < kReceiveAttempts;) {
        // MSG_TRUNC: the lengths are the datagrams' real ones.
        received =
            recvmmsg(mSocket, mHeaders.data(), unsigned(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (received != -1 || errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (!IsEarlierSendError(errno))
            ThrowErrno("rySockUDP::ReceiveBatch()");
        ++attempt;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < received; ++i) {
        const msghdr& header = mHeaders[i].msg_hdr;
        const int64_t length = mHeaders[i].msg_len;
        // Either flag or length shows a datagram cut short; it is skipped, and later entries move
        // down over it.
        if ((header.msg_flags & MSG_TRUNC) || length > datagrams[i].capacity) {
            Log(1,
                "rySockUDP::ReceiveBatch() datagram of %lld bytes from %s dropped, longer than "
                "%d",
                static_cast<long long>(length), FormatSockAddress(datagrams[i].address).GetText(),
                datagrams[i].capacity);
            continue;
        }
        datagrams[i].length = int32_t(length);
        if (mCoalescing)
            datagrams[i].segment = CoalescedSize(header);
        // The entry moves whole, with its buffer; the dropped one's buffer goes behind.
        if (kept != i)
            std::swap(datagrams[kept], datagrams[i]);
        ++kept;
    }
    return kept;
}

void rySockUDP::WriteMessageTo(const char* host, int port, const ryMessage& message,
                               const char* terminator) {
    SetDestination(host, port);
    WriteMessage(message, terminator);
}

void rySockUDP::WriteMessage(const ryMessage& message, const char* terminator) {
    // mWriteScratch is reused across writes to keep its allocation.
    message.ToText(mWriteScratch);
    mWriteScratch.Append(terminator);
    Write(mWriteScratch);
}

void rySockUDP::WriteTextTo(const char* host, int port, const char* text, const char* terminator) {
    SetDestination(host, port);
    WriteText(text, terminator);
}

void rySockUDP::WriteText(const char* text, const char* terminator) {
    mWriteScratch = text;
    mWriteScratch.Append(terminator);
    Write(mWriteScratch);
}

int32_t rySockUDP::Receive(void* buffer, int32_t size, bool& dropped) {
    dropped = false;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // Without MSG_DONTWAIT, whether this waits depends on the socket's mode; EAGAIN from a
    // non-blocking socket gives 0.
    ssize_t got;
    do
        // MSG_TRUNC reports the datagram's real length, so one cut short can be told apart.
        got = recvfrom(mSocket, buffer, size_t(size > 0 ? size : 0), MSG_TRUNC,
                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
    while (got == -1 && errno == EINTR);
    if (got == -1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        ThrowErrno("rySockUDP::ReadFrom()");
    }
    if (got > size) {
        dropped = true;
        Log(1, "rySockUDP::ReadFrom() datagram of %d bytes from %s:%d dropped, longer than %d",
            int(got), FormatAddress(sender.sin_addr).GetText(), ntohs(sender.sin_port), size);
        return 0;
    }
    // The sender becomes the peer, so a following Write answers it.
    mPeer = sender;
    mPeerLength = senderLength;
    return int32_t(got);
}

int32_t rySockUDP::ReadFrom(void* buffer, int32_t size) {
    bool dropped;
    return Receive(buffer, size, dropped);
}

bool rySockUDP::WaitForData(int32_t timeoutMs) {
    int events = Poll(POLLIN, timeoutMs);
    if (events == -1)
        ThrowErrno("rySockClnt::WaitForData poll()");
    return events > 0;
}

bool rySockUDP::ReceiveFrames(const char* terminator, const ryDeadline& deadline) {
    // With a deadline the loop waits at most the time left for data; without one it reads only
    // what is there. A dropped oversized datagram tries again, while 0 without a drop means
    // nothing waits.
    while (!mFrames.HasPending()) {
        if (deadline.Waits()) {
            int32_t left = deadline.LeftMs();
            if (left == 0 || !WaitForData(left))
                return false;
        }
        bool dropped;
        int32_t got = Receive(mReadArea, kReadAreaSize, dropped);
        if (got == 0) {
            if (dropped)
                continue;
            return false;
        }
        mFrames.Append(mReadArea, got);
        // A frame over the maximum length is dropped and logged; the loop goes on until a frame is
        // ready.
        if (!mFrames.Split(terminator))
            Log(1, "rySockUDP::ReadBlock() frame longer than %d bytes dropped",
                mFrames.GetMaxFrameLength());
    }
    return true;
}

bool rySockUDP::ReadBlock(ryString& out, const char* terminator, int32_t timeoutMs) {
    if (!mFrames.HasPending() && !ReceiveFrames(terminator, ryDeadline(timeoutMs)))
        return false;
    mFrames.TakeFrame(out);
    // Frames still pending: the wake-up semaphore makes the loop dispatch again without a new
    // datagram. Otherwise the handle goes back to the socket itself.
    if (mFrames.HasPending())
        SignalWakeUp();
    else
        SetEventHandle(mSocket, ryEventHandle::kPlain);
    return true;
}

bool rySockUDP::ReadMessage(ryMessage& message, const char* terminator, int32_t timeoutMs) {
    ryString frame;
    if (!ReadBlock(frame, terminator, timeoutMs))
        return false;
    ryFrameSplitter::ParseMessage(frame, terminator, message);
    return true;
}

void rySockUDP::SignalWakeUp() {
    // Created on first need only.
    if (!mWakeUp)
        mWakeUp = std::make_unique<rySemaphore>();
    mWakeUp->Drain();
    mWakeUp->Release();
    SetEventHandle(mWakeUp->GetReadDescriptor(), ryEventHandle::kSemaphore);
}

void rySockUDP::DispatchReadable(ryEventLoop& loop) {
    loop.OnReadUDPSocket(*this);
}
