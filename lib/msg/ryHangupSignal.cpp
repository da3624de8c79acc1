#include "ryHangupSignal.h"

#include "ryException.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> sWrite{-1};
// Set by the handler with the byte it writes, cleared by Take after it emptied the pipe: while
// it is set no further byte is written, so the pipe never fills.
std::atomic<bool> sPending{false};

// Signal context: only the one byte.
void OnHangup(int) {
    int fd = sWrite.load();
    if (fd >= 0 && !sPending.exchange(true)) {
        char byte = 'h';
        (void)!write(fd, &byte, 1);
    }
}

} // namespace

ryHangupSignal::ryHangupSignal() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("ryHangupSignal pipe2()");
    mRead = fds[0];
    mWrite = fds[1];
    sPending = false;
    sWrite = mWrite;
    struct sigaction hangup {};
    hangup.sa_handler = &OnHangup;
    sigemptyset(&hangup.sa_mask);
    hangup.sa_flags = SA_RESTART;
    if (sigaction(SIGHUP, &hangup, &mFormer) != 0) {
        int error = errno;
        sWrite = -1;
        close(mWrite);
        close(mRead);
        errno = error;
        ThrowErrno("ryHangupSignal sigaction()");
    }
}

ryHangupSignal::~ryHangupSignal() {
    sigaction(SIGHUP, &mFormer, nullptr);
    sWrite = -1;
    close(mWrite);
    close(mRead);
}

bool ryHangupSignal::Take() {
    // Emptied before the flag is cleared: a signal in between finds the flag set and writes
    // nothing, but this Take answers it, as its owner reads the file afterwards. Cleared the
    // other way round, a byte written in between would be emptied with the flag set, and no
    // signal would ever write again.
    char bytes[8];
    while (read(mRead, bytes, sizeof bytes) > 0) {
    }
    return sPending.exchange(false);
}
