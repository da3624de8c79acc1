/*
 * Opens a non-blocking IPv4 listening socket, registers it with its event loop and fills a
 * rySockClnt with each accepted connection, after an address-prefix check and, when a TLS context
 * exists, TLS setup. When accept fails for lack of descriptors or memory, the listener rests: the
 * RestEnd trigger joins the loop and WantsReadable answers false. The trigger's dispatch then
 * clears mResting and takes itself out of the loop, so the listener is polled again. CloseEvent
 * takes a pending trigger out of the loop as well.
 */
#include "rySockSrv.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "rySockClnt.h"
#include "ryStopWatch.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

rySockSrv::rySockSrv(int port) : rySockSrv(nullptr, port) {}

rySockSrv::rySockSrv(ryEventLoop* loop, int port) : rySockBase(loop) {
    mPort = port;
}

rySockSrv::~rySockSrv() {
    Close();
}

void rySockSrv::CloseEvent() {
    // A closed listener rests no more; its loop may go right after the close.
    if (mResting && mEventLoop)
        mEventLoop->RemoveClient(&mRestEnd, false);
    mResting = false;
}

void rySockSrv::Listen() {
    // Starts from a closed socket, so Listen may be called again on the same object.
    Close();
    // Non-blocking, so that Accept answers false when the connection that woke the loop has
    // gone again instead of blocking the loop.
    mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mSocket == -1)
        ThrowErrno("rySockSrv::Listen socket()");
    SetOption(SOL_SOCKET, SO_REUSEADDR, 1, true, "rySockSrv::Listen setsockopt()");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = mBindAddress;
    address.sin_port = htons(uint16_t(mPort));
    ryString where;
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before Close, whose own calls could overwrite it before ThrowError
        // reports it.
        int error = errno;
        Close();
        where.Format("rySockSrv::Listen bind(%d)", mPort);
        ThrowError(error, where.GetText());
    }
    // With port 0 the kernel chose the port at bind; it is read back so that mPort holds the real
    // one.
    if (mPort == 0) {
        socklen_t length = sizeof address;
        if (getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ThrowErrno("rySockSrv::Listen getsockname()");
        mPort = ntohs(address.sin_port);
    }
    if (listen(mSocket, kBacklog) != 0) {
        int error = errno;
        Close();
        where.Format("rySockSrv::Listen listen(%d)", mPort);
        ThrowError(error, where.GetText());
    }
    SetEventHandle(mSocket, ryEventHandle::kPlain);
    if (mEventLoop)
        mEventLoop->AddClient(this, false);
}

bool rySockSrv::Accept(rySockClnt& client, const char* allowList) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int descriptor;
    do
        descriptor = accept4(mSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        int error = errno;
        // EAGAIN means the waiting connection went away after the loop woke: no error, just
        // nothing to take.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return false;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The connection stays in the queue and the listener readable: without a rest the
            // loop would be woken for it again at once, for as long as the shortage lasts.
            int64_t held = 0;
            if (mShortageLog.Allow(ryStopWatch::NowMs(), held))
                Log(0, "rySockSrv::Accept() port %d: %s; connections wait (%lld more times)", mPort,
                    ErrorText(error).GetText(), (long long)held);
            Rest(kRestMs);
            return false;
        }
        ThrowError(error, "accept()");
    }
    ryString address = FormatAddress(peer.sin_addr);
    // Adopted before the allow check, so a refused descriptor is closed through client.Close
    // rather than left open.
    client.Adopt(descriptor, address, this);
    if (!IsAllowed(address.GetText(), allowList)) {
        client.Close();
        return false;
    }
    if (mTlsContext.IsCreated()) {
        try {
            client.AttachSSL(mTlsContext);
        } catch (ryException&) {
            // The accepted connection is closed before the exception goes on, so a failed TLS
            // setup leaves no open client.
            client.Close();
            throw;
        }
    }
    return true;
}

void rySockSrv::UseSSL(const char* keyFile, const char* certificateFile) {
    mTlsContext.Free();
    CreateSSLContext(keyFile, certificateFile, false);
}

bool rySockSrv::IsAllowed(const char* address, const char* allowList) {
    if (!allowList || !*allowList)
        return true;
    const char* piece = allowList;
    for (;;) {
        size_t length = strcspn(piece, ";:,/");
        if (length > 0 && strncasecmp(address, piece, length) == 0)
            return true;
        if (!piece[length])
            return false;
        piece += length + 1;
    }
}

void rySockSrv::Rest(int32_t ms) {
    if (!mEventLoop)
        return;
    mResting = true;
    mRestEnd.SetDue(ms);
    mEventLoop->AddClient(&mRestEnd, false);
}

void rySockSrv::RestEnd::DispatchReadable(ryEventLoop& loop) {
    Reset();
    // Clearing mResting makes WantsReadable true again, so the loop polls the listener on its next
    // round.
    mListener.mResting = false;
    loop.RemoveClient(this, false);
}

void rySockSrv::DispatchReadable(ryEventLoop& loop) {
    loop.OnAcceptSocket(*this);
}
