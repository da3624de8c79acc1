#pragma once

#include <cstdint>

// Limits of the process that servers adjust at start.
// Threads: the main thread, at start-up.
class ryProcessLimits {
public:
    // Raises the soft limit of open descriptors to the hard limit (at most cap): a server
    // holds a few per connection, and the usual soft limit of 1024 is far below what the
    // system allows. Returns the soft limit in force afterwards (-1 when it cannot be read).
    static int64_t RaiseDescriptorLimit(int64_t cap = 65536);
};
