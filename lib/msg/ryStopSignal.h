#pragma once
#include <csignal>

// SIGINT and SIGTERM turned into a readable descriptor: the handler only writes a byte to a
// pipe, so a loop (or a blocking connect given it as its cancel descriptor) learns of the
// stop without any work in signal context. The first signal writes the one byte; later ones
// add nothing, the descriptor being readable already. SIGPIPE is ignored meanwhile: a closed
// peer is an error of a write, not the end of the program. The former handlers return at
// destruction.
// Threads: one instance at a time, constructed and destroyed by the main thread.
class ryStopSignal {
public:
    // Raises an ryException when the pipe or a handler cannot be had.
    ryStopSignal();
    ~ryStopSignal();
    ryStopSignal(const ryStopSignal&) = delete;
    ryStopSignal& operator=(const ryStopSignal&) = delete;

    // Readable once a stop signal came; it stays readable.
    int GetDescriptor() const { return mRead; }
    bool IsRaised() const;
    // Blocks until a stop signal came.
    void Wait() const;

private:
    int mRead = -1;
    int mWrite = -1;
    struct sigaction mFormerInt {};
    struct sigaction mFormerTerm {};
    struct sigaction mFormerPipe {};
};
