/*
 * Implements the three TunnelSide kinds: a TCP socket whose reads first return start bytes, a
 * reliable-UDP session passed straight through, and two descriptors used with plain read and
 * write. The socket and stdio sides map their source's results to the relay's rule: a count, 0 for
 * nothing now, or -1 for ended. The stdio side switches its descriptors to non-blocking for its
 * whole life.
 */
#include "TunnelSide.h"

#include "rySockClnt.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TunnelSocketSide::TunnelSocketSide(rySockClnt& socket, Writer writer)
    : mSocket(socket), mWriter(std::move(writer)) {}

int32_t TunnelSocketSide::Read(char* buffer, int32_t size) {
    // Start bytes go out before anything from the socket: with 10 start bytes and size 4, three
    // reads return 4, 4 and 2, and only the fourth reaches the socket.
    if (mStartOffset < mStart.GetLength()) {
        int32_t count = std::min(size, mStart.GetLength() - mStartOffset);
        memcpy(buffer, mStart.GetText() + mStartOffset, size_t(count));
        mStartOffset += count;
        return count;
    }
    return mSocket.Read(buffer, size, false);
}

int32_t TunnelSocketSide::Write(const char* bytes, int32_t length) {
    if (!mSocket.IsOpen())
        return -1;
    // While the write buffer holds anything, nothing new is taken; the relay offers the same bytes
    // again once it drains.
    if (HasUnsent())
        return 0;
    mWriter(mSocket, bytes, length);
    // All length bytes count as taken; what the socket could not send stays in its write buffer,
    // which HasUnsent then reports.
    return length;
}

bool TunnelSocketSide::HasUnsent() const {
    return mSocket.GetWriteBufferLength() > 0;
}

void TunnelSocketSide::ShutdownWrite() {
    mSocket.ShutdownWrite();
}

int32_t TunnelSessionSide::Read(char* buffer, int32_t size) {
    return mSession.Read(buffer, size);
}

int32_t TunnelSessionSide::Write(const char* bytes, int32_t length) {
    return mSession.Write(bytes, length);
}

void TunnelSessionSide::ShutdownWrite() {
    mSession.ShutdownWrite();
}

namespace {

// The descriptor's former flags; it is non-blocking from now on.
int MakeNonBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL);
    // Set only when the descriptor is not already non-blocking. The returned flags, -1 on failure,
    // tell RestoreFlags whether there is anything to undo.
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

void RestoreFlags(int descriptor, int flags) {
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(descriptor, F_SETFL, flags);
}

bool IsTransient(ssize_t result) {
    // An interrupted call or a would-block means nothing now (0), not the end.
    return result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

TunnelStdioSide::TunnelStdioSide(int input, int output)
    : mInput(input), mOutput(output), mInputFlags(MakeNonBlocking(input)),
      mOutputFlags(MakeNonBlocking(output)) {}

TunnelStdioSide::~TunnelStdioSide() {
    RestoreFlags(mOutput, mOutputFlags);
    RestoreFlags(mInput, mInputFlags);
}

int32_t TunnelStdioSide::Read(char* buffer, int32_t size) {
    ssize_t got = read(mInput, buffer, size_t(size));
    if (IsTransient(got))
        return 0;
    // read gives 0 at end of input, so an end and an error both become -1.
    return got > 0 ? int32_t(got) : -1;
}

int32_t TunnelStdioSide::Write(const char* bytes, int32_t length) {
    ssize_t written = write(mOutput, bytes, size_t(length));
    if (IsTransient(written))
        return 0;
    return written >= 0 ? int32_t(written) : -1;
}
