/*
 * Implements the logging every ryObject inherits. Each call picks its sink once (the object's own
 * log or the process default), checks that it is enabled, formats the printf-style arguments into
 * a ryString and hands the text to that one sink. The level-less calls write with WriteText, the
 * levelled ones with Write and their level.
 */
#include "ryObject.h"

#include "ryException.h"
#include "ryLog.h"
#include "ryLogThrottle.h"

namespace {

ryString FormatArgs(const char* fmt, va_list args) {
    ryString text;
    text.FormatV(fmt, args, false);
    return text;
}

} // namespace

ryLog* ryObject::GetLog() const {
    // Null only when the object has no log of its own and no default log is set.
    return mLog ? mLog : ryLog::GetDefault();
}

bool ryObject::IsLogEnabled(uint32_t level) const {
    ryLog* log = GetLog();
    return log && log->IsEnabledAtAll() && log->IsEnabled(level);
}

void ryObject::Log(const char* fmt, ...) const {
    ryLog* log = GetLog();
    if (!log || !log->IsEnabledAtAll())
        return;
    va_list args;
    va_start(args, fmt);
    ryString text = FormatArgs(fmt, args);
    va_end(args);
    log->WriteText(text.GetText());
}

void ryObject::Log(uint32_t level, const char* fmt, ...) const {
    // The log is read once, so the test and the write go to the same sink even when another
    // thread replaces the default meanwhile.
    ryLog* log = GetLog();
    if (!log || !log->IsEnabledAtAll() || !log->IsEnabled(level))
        return;
    va_list args;
    va_start(args, fmt);
    ryString text = FormatArgs(fmt, args);
    va_end(args);
    log->Write(level, text.GetText());
}

void ryObject::LogException(const ryException& e, const char* fmt, ...) const {
    ryLog* log = GetLog();
    if (!log || !log->IsEnabledAtAll())
        return;
    va_list args;
    va_start(args, fmt);
    ryString context = FormatArgs(fmt, args);
    va_end(args);
    ryString text;
    text.Format("Exception at %s: %s", context.GetText(), e.GetText().GetText());
    log->WriteText(text.GetText());
}

void ryObject::LogException(uint32_t level, const ryException& e, const char* fmt, ...) const {
    ryLog* log = GetLog();
    if (!log || !log->IsEnabledAtAll() || !log->IsEnabled(level))
        return;
    va_list args;
    va_start(args, fmt);
    ryString context = FormatArgs(fmt, args);
    va_end(args);
    ryString text;
    // The levelled form splits the exception into code, error text and place instead of using its
    // combined text.
    text.Format("Exception at %s: %d (%s) at %s", context.GetText(), e.GetCode(),
                e.GetErrorText().GetText(), e.GetWhere().GetText());
    log->Write(level, text.GetText());
}

void ryObject::LogLimited(ryLogThrottle& throttle, int64_t now, const char* fmt, ...) const {
    int64_t held = 0;
    // The throttle is asked first and reports in held how many lines it kept back since the last
    // one it let through.
    if (!throttle.Allow(now, held))
        return;
    ryLog* log = GetLog();
    if (!log || !log->IsEnabledAtAll())
        return;
    va_list args;
    va_start(args, fmt);
    ryString text = FormatArgs(fmt, args);
    va_end(args);
    // Example: when held comes back as 3, the line ends with " (3 line(s) like it left out
    // before)".
    if (held > 0)
        text.AppendFormat(" (%lld line(s) like it left out before)", (long long)held);
    log->Write(0, text.GetText());
}
