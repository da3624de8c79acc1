#include "StdioRelay.h"

#include "UDTTunnelClnt.h"
#include "ryException.h"
#include "rySockSrv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int PortOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int result = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return result == 0 ? ntohs(address.sin_port) : -1;
}

bool IsTransient(ssize_t result) {
    return result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// A blocking connect to 127.0.0.1:port; the descriptor, -1 on failure.
int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

StdioRelay::StdioRelay(int input, int output, int stop)
    : mInput(input), mOutput(output), mStop(stop) {}

StdioRelay::~StdioRelay() {
    if (mConnection >= 0)
        close(mConnection);
}

void StdioRelay::Attach(UDTTunnelClnt& tunnel) {
    // The tunnel takes its local connection only by accepting it, as a redirector does; a
    // listener on loopback that lives for this one connection provides it.
    rySockSrv listener(0);
    listener.SetBindAddress("127.0.0.1");
    listener.Listen();
    mConnection = ConnectLoopback(listener.GetPort());
    if (mConnection < 0)
        ThrowErrno("StdioRelay::Attach connect()");
    int ownPort = PortOf(mConnection, false);
    rySockClnt& local = tunnel.GetLocalSocket();
    // Another program on this machine may have connected first: only our own connection is
    // kept, so nobody else's bytes reach the tunnel.
    pollfd waiting{listener.GetDescriptor(), POLLIN, 0};
    while (poll(&waiting, 1, kAcceptWaitMs) > 0) {
        if (listener.Accept(local, "") && PortOf(local.GetDescriptor(), true) == ownPort) {
            fcntl(mConnection, F_SETFL, fcntl(mConnection, F_GETFL) | O_NONBLOCK);
            return;
        }
        local.Close();
    }
    ThrowException(-1, "The local connection was not accepted", "StdioRelay::Attach");
}

StdioRelay::Outcome StdioRelay::Run() {
    while (!mStopped && !mOutputClosed && !(mConnectionEnded && mDown.IsEmpty())) {
        Poll();
        if (mInputEvents)
            ReadInput();
        if (mConnectionEvents & (POLLOUT | POLLERR | POLLHUP))
            WriteConnection();
        if (mConnectionEvents & (POLLIN | POLLERR | POLLHUP))
            ReadConnection();
        if (mOutputEvents)
            WriteOutput();
        ShutConnectionWriting();
    }
    // Input the connection never took is lost: the caller must not call that a success.
    mDropped += int64_t(mUp.length - mUp.offset);
    if (mStopped)
        return Outcome::kStopped;
    return mOutputClosed ? Outcome::kOutputClosed : Outcome::kEnded;
}

void StdioRelay::Poll() {
    // Each direction waits either for its source (buffer empty) or for its sink (buffer full).
    bool readInput = !mInputEnded && mUp.IsEmpty();
    bool readConnection = !mConnectionEnded && mDown.IsEmpty();
    pollfd entries[4] = {
        {mStop, POLLIN, 0},
        {mInput, short(readInput ? POLLIN : 0), 0},
        {mConnection, short((mUp.IsEmpty() ? 0 : POLLOUT) | (readConnection ? POLLIN : 0)), 0},
        {mOutput, short(mDown.IsEmpty() ? 0 : POLLOUT), 0},
    };
    // A descriptor without interest is left out, so that its hang-up wakes nobody.
    for (pollfd& entry : entries)
        if (entry.events == 0)
            entry.fd = -1;
    int ready = poll(entries, 4, -1);
    if (ready < 0 && errno != EINTR)
        ThrowErrno("StdioRelay::Poll poll()");
    bool any = ready > 0;
    mStopped = any && entries[0].revents != 0;
    mInputEvents = any ? entries[1].revents : 0;
    mConnectionEvents = any ? entries[2].revents : 0;
    mOutputEvents = any ? entries[3].revents : 0;
}

void StdioRelay::ReadInput() {
    ssize_t got = read(mInput, mUp.bytes.get(), kBufferSize);
    if (IsTransient(got))
        return;
    if (got <= 0) {
        mInputEnded = true;
        return;
    }
    mUp.offset = 0;
    mUp.length = size_t(got);
}

void StdioRelay::WriteConnection() {
    if (mUp.IsEmpty())
        return;
    ssize_t sent =
        send(mConnection, mUp.bytes.get() + mUp.offset, mUp.length - mUp.offset, MSG_NOSIGNAL);
    if (IsTransient(sent))
        return;
    if (sent < 0) {
        // The tunnel takes nothing more; what it still sends is relayed all the same.
        mInputEnded = true;
        mDropped += int64_t(mUp.length - mUp.offset);
        mUp.offset = mUp.length = 0;
        return;
    }
    mUp.offset += size_t(sent);
}

void StdioRelay::ReadConnection() {
    if (!mDown.IsEmpty() || mConnectionEnded)
        return;
    ssize_t got = recv(mConnection, mDown.bytes.get(), kBufferSize, 0);
    if (IsTransient(got))
        return;
    if (got <= 0) {
        mConnectionEnded = true;
        return;
    }
    mDown.offset = 0;
    mDown.length = size_t(got);
}

void StdioRelay::WriteOutput() {
    ssize_t written = write(mOutput, mDown.bytes.get() + mDown.offset, mDown.length - mDown.offset);
    if (IsTransient(written))
        return;
    if (written <= 0) {
        mOutputClosed = true;
        return;
    }
    mDown.offset += size_t(written);
}

void StdioRelay::ShutConnectionWriting() {
    if (mWriteShut || !mInputEnded || !mUp.IsEmpty())
        return;
    mWriteShut = true;
    shutdown(mConnection, SHUT_WR);
}
