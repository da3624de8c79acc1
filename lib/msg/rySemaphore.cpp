/*
 * Implements the pipe-backed counting semaphore. The constructor makes a non-blocking,
 * close-on-exec pipe. Releasing writes one byte and taking reads one. Wait alternates a
 * non-blocking take with a poll on the read end until a token arrives or the deadline passes.
 */
#include "rySemaphore.h"

#include "ryException.h"
#include "ryStopWatch.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

rySemaphore::rySemaphore() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("rySemaphore::rySemaphore pipe()");
    mRead = fds[0];
    mWrite = fds[1];
}

rySemaphore::~rySemaphore() {
    close(mRead);
    close(mWrite);
}

// The write is retried on EINTR. EAGAIN means the pipe is full and yields false, so a queue can
// count the token as missed. Any other error throws.
bool rySemaphore::TryRelease() {
    static const char kToken = 'X';
    ssize_t written;
    do
        written = write(mWrite, &kToken, 1);
    while (written < 0 && errno == EINTR);
    if (written == 1)
        return true;
    if (written < 0 && errno == EAGAIN)
        return false;
    ThrowErrno("rySemaphore::Release write()");
}

void rySemaphore::Release() {
    if (!TryRelease())
        ThrowError(EAGAIN, "rySemaphore::Release write()");
}

bool rySemaphore::TryTake() {
    char token;
    ssize_t got;
    do
        got = read(mRead, &token, 1);
    while (got < 0 && errno == EINTR);
    return got == 1;
}

bool rySemaphore::Wait(int32_t ms) {
    if (ms < -1)
        ms = -1;
    // For example, ms 250 at NowMs 1000 gives a deadline of 1250. A negative ms leaves the
    // deadline unused, and poll then waits without limit.
    int64_t deadline = ms < 0 ? 0 : ryStopWatch::NowMs() + ms;
    for (;;) {
        if (TryTake())
            return true;
        // The remaining time is recomputed on every pass, so interrupted polls and tokens lost to
        // other readers never stretch the total wait past the deadline.
        int timeout = -1;
        if (ms >= 0) {
            int64_t left = deadline - ryStopWatch::NowMs();
            timeout = left > 0 ? int(left) : 0;
        }
        pollfd entry{mRead, POLLIN, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno != EINTR)
            ThrowErrno("rySemaphore::Wait poll()");
        // Another reader may take the token between poll and read: try again until the time
        // is up.
        if (ready == 0 && timeout == 0)
            return TryTake();
    }
}

void rySemaphore::Drain() {
    while (TryTake()) {
    }
}
