#pragma once

#include "ryObject.h"

#include <ctime>

// Writes "==> text" when a scope is entered and "<== text, <elapsed>" when it is left, at a
// level of the given log; nothing when the log is null or not enabled for the level. Lives on
// the stack of one thread.
// ryObject is a plain base here: with a virtual base GCC checks the constructor's format
// against the wrong parameter.
class ryFncLogger : public ryObject {
public:
    ryFncLogger(ryLog* log, uint32_t level, const char* fmt, ...) RY_PRINTF(4, 5);
    ryFncLogger(const ryFncLogger&) = delete;
    ryFncLogger& operator=(const ryFncLogger&) = delete;
    ~ryFncLogger() override;

private:
    uint32_t mLevel;
    ryString mText;
    bool mActive = false;
    struct timespec mStart = {};
};
