/*
 * Wraps an anonymous pipe whose read end a loop can watch; reads peek first with a zero timeout,
 * so a read on this blocking pipe never waits, and any failed call closes the end it used before
 * throwing.
 */
#include "ryPipe.h"

#include "ryEventLoop.h"
#include "ryException.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ryPipe::ryPipe(ryEventLoop* loop) : mLoop(loop) {}

ryPipe::~ryPipe() {
    CloseRead();
    CloseWrite();
}

void ryPipe::Create() {
    int fds[2];
    // No O_NONBLOCK: Read relies on Peek instead.
    if (pipe2(fds, O_CLOEXEC) != 0)
        ThrowErrno("ryPipe::Create()");
    mRead = fds[0];
    mWrite = fds[1];
    // Gives the loop the read end to watch; readability comes back through DispatchReadable.
    SetEventHandle(mRead, ryEventHandle::kPlain);
    if (mLoop)
        mLoop->AddClient(this, false);
}

bool ryPipe::Peek(bool throwOnError) {
    if (mRead < 0)
        return false;
    pollfd entry{mRead, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    // A poll failure other than EINTR closes the read end, so later calls return false at once.
    if (ready < 0) {
        int error = errno;
        CloseRead();
        if (throwOnError)
            ThrowError(error, "ryPipe::Peek()");
        return false;
    }
    return ready > 0;
}

int32_t ryPipe::Read(void* buffer, int32_t n) {
    // After Peek says readable, read returns at once; at end of file it returns 0, which ends
    // ReadAll's loop.
    if (n <= 0 || !Peek(true))
        return 0;
    ssize_t got;
    do
        got = read(mRead, buffer, size_t(n));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        int error = errno;
        CloseRead();
        ThrowError(error, "ryPipe::Read()");
    }
    return int32_t(got);
}

bool ryPipe::ReadAll(ryString& out) {
    out.Clear();
    char chunk[32];
    int32_t got;
    while ((got = Read(chunk, sizeof chunk)) > 0)
        out.Append(chunk, got);
    return !out.IsEmpty();
}

void ryPipe::Write(const void* data, int32_t n) {
    if (n <= 0)
        return;
    ssize_t written;
    do
        written = write(mWrite, data, size_t(n));
    while (written < 0 && errno == EINTR);
    // A short write counts as a failure, reported as EIO, and closes the write end.
    if (written != n) {
        int error = written < 0 ? errno : EIO;
        CloseWrite();
        ThrowError(error, "ryPipe::Write()");
    }
}

void ryPipe::CloseRead() {
    if (mRead < 0)
        return;
    // Unregistered before the descriptor is closed and its number can be reused.
    if (mLoop)
        mLoop->RemoveClient(this, false);
    close(mRead);
    mRead = -1;
    SetEventHandle(-1, ryEventHandle::kPlain);
}

void ryPipe::CloseWrite() {
    if (mWrite < 0)
        return;
    close(mWrite);
    mWrite = -1;
}

void ryPipe::DispatchReadable(ryEventLoop& loop) {
    loop.OnReadPipe(*this);
}
