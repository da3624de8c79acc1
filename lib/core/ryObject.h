#pragma once

#include "ryString.h"

class ryException;
class ryLog;
class ryLogThrottle;

// The common base that gives an object a log. The object's own log is not owned; without one
// it writes to the process default log as that stands at the moment of the call.
class ryObject {
public:
    ryObject() = default;
    ryObject(const ryObject&) = default;
    ryObject& operator=(const ryObject&) = default;
    virtual ~ryObject() = default;

    void SetLog(ryLog* log) { mLog = log; }
    // The object's own log, else the process default (may be null).
    ryLog* GetLog() const;
    bool IsLogEnabled(uint32_t level) const;

    // Always written, never cut to the maximum length.
    void Log(const char* fmt, ...) const RY_PRINTF(2, 3);
    // Written when the log is enabled for level; disabled levels cost one test, no formatting.
    void Log(uint32_t level, const char* fmt, ...) const RY_PRINTF(3, 4);
    // "Exception at %s: %s" of the formatted context and the exception's full text.
    void LogException(const ryException& e, const char* fmt, ...) const RY_PRINTF(3, 4);
    // "Exception at %s: %d (%s) at %s" at level, when enabled.
    void LogException(uint32_t level, const ryException& e, const char* fmt, ...) const
        RY_PRINTF(4, 5);
    // Always written, as far as throttle lets it at now (for lines that outsiders can cause);
    // the first line written after some were held back says how many.
    void LogLimited(ryLogThrottle& throttle, int64_t now, const char* fmt, ...) const
        RY_PRINTF(4, 5);

private:
    ryLog* mLog = nullptr;
};
