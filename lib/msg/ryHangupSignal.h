#pragma once
#include <csignal>

// SIGHUP, a daemon's customary request to read its configuration again, turned into a readable
// descriptor as ryStopSignal does with the stop signals: the handler only writes a byte to a
// pipe, and the owner's loop polls the descriptor beside its others and calls Take. Signals
// that come before Take add up to one request, answered by the work its owner does after Take;
// none is lost. The former handler returns at destruction.
// Threads: one instance at a time, constructed and destroyed by the main thread; Take by the
// thread that polls the descriptor.
class ryHangupSignal {
public:
    // Raises an ryException when the pipe or the handler cannot be had.
    ryHangupSignal();
    ~ryHangupSignal();
    ryHangupSignal(const ryHangupSignal&) = delete;
    ryHangupSignal& operator=(const ryHangupSignal&) = delete;

    // Readable while a request waits.
    int GetDescriptor() const { return mRead; }
    // True when SIGHUP came since the last Take; the descriptor is not readable afterwards
    // until the next one comes.
    bool Take();

private:
    int mRead = -1;
    int mWrite = -1;
    struct sigaction mFormer {};
};
