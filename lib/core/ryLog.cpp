#include "ryLog.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The log that stands in until the application sets its own. Constant-initialised, so static
// initialisers of other files may log through it. At exit it withdraws itself as the default,
// so objects destroyed later write nothing instead of calling a destroyed sink.
class BuiltinStdErrLog : public ryStdErrLog {
public:
    constexpr BuiltinStdErrLog() = default;
    ~BuiltinStdErrLog() override;
};

BuiltinStdErrLog sBuiltinLog;
std::atomic<ryLog*> sDefaultLog{&sBuiltinLog};

BuiltinStdErrLog::~BuiltinStdErrLog() {
    ryLog* expected = this;
    sDefaultLog.compare_exchange_strong(expected, nullptr);
}

// Bytes of text beyond maxLength; 0 when no limit is in force or the text fits.
int32_t ExcessLength(const char* text, int32_t maxLength) {
    if (maxLength <= 0)
        return 0;
    size_t length = std::strlen(text);
    return length > static_cast<size_t>(maxLength) ? static_cast<int32_t>(length - maxLength) : 0;
}

} // namespace

void ryLog::Write(uint32_t level, const char* text) {
    if (!mEnabled)
        return;
    if (level == 0)
        WriteLog(text ? text : "", 0);
    else if (level & mMask)
        WriteLog(text ? text : "", mMaxLength);
}

void ryLog::WriteText(const char* text) {
    if (mEnabled)
        WriteLog(text ? text : "", 0);
}

ryString ryLog::Shorten(const char* text, int32_t maxLength) {
    ryString shortened;
    if (!text)
        return shortened;
    int32_t excess = ExcessLength(text, maxLength);
    if (excess == 0) {
        shortened = text;
        return shortened;
    }
    shortened.AssignN(text, maxLength);
    shortened.AppendFormat(" ... %d more ... ", excess);
    return shortened;
}

ryLog* ryLog::GetDefault() {
    return sDefaultLog.load(std::memory_order_acquire);
}

void ryLog::SetDefault(ryLog* log) {
    sDefaultLog.store(log, std::memory_order_release);
}

void ryStdErrLog::WriteLog(const char* text, int32_t maxLength) {
    // One call per message, so lines of different threads do not interleave.
    int32_t excess = ExcessLength(text, maxLength);
    if (excess == 0)
        std::fprintf(stderr, "<%s>\n", text);
    else
        std::fprintf(stderr, "<%.*s ... %d more ... >\n", maxLength, text, excess);
}
