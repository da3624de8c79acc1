#pragma once
#include <csignal>

// SIGINT and SIGTERM turned into a readable descriptor: the handler only writes a byte to a
// pipe, so a loop (or a blocking connect given it as its cancel descriptor) learns of the
// stop without any work in signal context. SIGPIPE is ignored meanwhile: a closed peer is an
// error of a write, not the end of the program. The former handlers return at destruction.
// Threads: one instance at a time, constructed and destroyed by the main thread.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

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
