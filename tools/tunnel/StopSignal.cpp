/*
 * Turns SIGINT and SIGTERM into a byte on a non-blocking pipe: the constructor creates the pipe,
 * publishes its write end to the handler through an atomic and installs the new actions, keeping
 * the former ones for the destructor to restore before it closes both ends. Nothing here reads the
 * pipe, so once written it stays readable.
 */
#include "StopSignal.h"

#include "ryException.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Reset to -1 before the pipe closes, so a signal arriving after that writes nothing.
std::atomic<int> sWrite{-1};

// Signal context: one byte is enough, and a full pipe already says it all.
void OnStop(int) {
    int fd = sWrite.load();
    if (fd >= 0) {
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

StopSignal::StopSignal() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("StopSignal pipe2()");
    mRead = fds[0];
    mWrite = fds[1];
    sWrite = mWrite;
    struct sigaction stop {};
    stop.sa_handler = &OnStop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &stop, &mFormerInt);
    sigaction(SIGTERM, &stop, &mFormerTerm);
    sigaction(SIGPIPE, &ignore, &mFormerPipe);
}

StopSignal::~StopSignal() {
    sigaction(SIGINT, &mFormerInt, nullptr);
    sigaction(SIGTERM, &mFormerTerm, nullptr);
    sigaction(SIGPIPE, &mFormerPipe, nullptr);
    sWrite = -1;
    close(mWrite);
    close(mRead);
}

bool StopSignal::IsRaised() const {
    return WaitReadable(mRead, 0);
}

void StopSignal::Wait() const {
    WaitReadable(mRead, -1);
}
