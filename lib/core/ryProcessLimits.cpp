/*
 * Reads the descriptor limits with getrlimit and raises the soft limit with setrlimit when the
 * target lies above it.
 */
#include "ryProcessLimits.h"

#include <algorithm>
#include <sys/resource.h>

int64_t ryProcessLimits::RaiseDescriptorLimit(int64_t cap) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? rlim_t(cap) : std::min(limit.rlim_max, rlim_t(cap));
    if (wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return int64_t(limit.rlim_cur);
}
