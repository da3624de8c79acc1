#include "rySockUDP.h"

#include "ryDeadline.h"
#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMessage.h"
#include "rySemaphore.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

rySockUDP::rySockUDP(int port) : rySockUDP(nullptr, port) {}

rySockUDP::rySockUDP(ryEventLoop* loop, int port) : rySockBase(loop) {
    mPort = port;
    mFrames.SetMaxFrameLength(kMaxFrameLength);
}

rySockUDP::~rySockUDP() {
    Close();
}

void rySockUDP::CloseEvent() {
    mWakeUp.reset();
}

void rySockUDP::Open() {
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

in_addr rySockUDP::Resolve(const char* host) {
    in_addr address{};
    int code = ResolveHost(host, address);
    if (code != 0)
        ThrowResolverError(code, "rySockUDP::WriteTo() gethostbyname()");
    return address;
}

void rySockUDP::SetDestination(const char* host, int port) {
    in_addr address = Resolve(host);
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
    int flags = ClearNonBlocking();
    ssize_t sent;
    do
        sent =
            sendto(mSocket, data, size_t(length > 0 ? length : 0), mDontRoute ? MSG_DONTROUTE : 0,
                   reinterpret_cast<const sockaddr*>(&mPeer), mPeerLength);
    while (sent == -1 && errno == EINTR);
    if (sent == -1) {
        int error = errno;
        RestoreFlags(flags);
        Close();
        ThrowError(error, "rySockClnt::Write() sendto()");
    }
    RestoreFlags(flags);
}

void rySockUDP::WriteMessageTo(const char* host, int port, const ryMessage& message,
                               const char* terminator) {
    SetDestination(host, port);
    WriteMessage(message, terminator);
}

void rySockUDP::WriteMessage(const ryMessage& message, const char* terminator) {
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
    if (!mWakeUp)
        mWakeUp = std::make_unique<rySemaphore>();
    mWakeUp->Drain();
    mWakeUp->Release();
    SetEventHandle(mWakeUp->GetReadDescriptor(), ryEventHandle::kSemaphore);
}

void rySockUDP::DispatchReadable(ryEventLoop& loop) {
    loop.OnReadUDPSocket(*this);
}
