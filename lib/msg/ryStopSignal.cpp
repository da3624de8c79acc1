/*
 * Routes SIGINT and SIGTERM into a pipe through a handler that only writes a byte, and ignores
 * SIGPIPE. The write end and a raised flag sit in atomics the handler reads. IsRaised and Wait
 * only poll the read end and never read it, so once raised it stays readable.
 */
#include "ryStopSignal.h"

#include "ryException.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<int> sWrite{-1};
std::atomic<bool> sRaised{false};

// Signal context: one byte makes the descriptor readable for good; later signals add nothing.
void OnStop(int) {
    int fd = sWrite.load();
    if (fd >= 0 && !sRaised.exchange(true)) {
        char byte = 's';
        (void)!write(fd, &byte, 1);
    }
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

ryStopSignal::ryStopSignal() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("ryStopSignal pipe2()");
    mRead = fds[0];
    mWrite = fds[1];
    // Reset before the descriptor is published, so a new instance made after an earlier one was
    // raised can be raised again.
    sRaised = false;
    sWrite = mWrite;
    struct sigaction stop {};
    stop.sa_handler = &OnStop;
    sigemptyset(&stop.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal elsewhere resume instead of failing
    // with EINTR.
    stop.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGINT, &stop, &mFormerInt) != 0 ||
        sigaction(SIGTERM, &stop, &mFormerTerm) != 0 ||
        sigaction(SIGPIPE, &ignore, &mFormerPipe) != 0) {
        // Only with a bad signal number, which these are not; a handler set already finds no
        // descriptor and does nothing.
        int error = errno;
        sWrite = -1;
        close(mWrite);
        close(mRead);
        errno = error;
        ThrowErrno("ryStopSignal sigaction()");
    }
}

ryStopSignal::~ryStopSignal() {
    sigaction(SIGINT, &mFormerInt, nullptr);
    sigaction(SIGTERM, &mFormerTerm, nullptr);
    sigaction(SIGPIPE, &mFormerPipe, nullptr);
    // Cleared before the descriptors close, so a signal arriving now cannot write to a closed or
    // reused descriptor.
    sWrite = -1;
    close(mWrite);
    close(mRead);
}

bool ryStopSignal::IsRaised() const {
    return WaitReadable(mRead, 0);
}

void ryStopSignal::Wait() const {
    WaitReadable(mRead, -1);
}
