#pragma once

#include "ryString.h"

#include <cstdint>

// A log sink, filtered by a level bit mask: a line is written when its level is 0 or shares a
// bit with the mask. Levels: 1 ordinary trace, 0x8000 socket detail, 0 always.
// All threads log; the filter fields are set during start-up.
class ryLog {
public:
    constexpr ryLog() = default;
    ryLog(const ryLog&) = delete;
    ryLog& operator=(const ryLog&) = delete;
    virtual ~ryLog() = default;

    virtual void SetMaxFilesize(uint64_t) {}
    virtual uint64_t GetMaxFilesize() const { return 0; }

    bool IsEnabled(uint32_t level) const { return level == 0 || (level & mMask) != 0; }
    // Level 0 is written whole; other levels only when enabled, cut to the maximum length.
    void Write(uint32_t level, const char* text);
    // Written whole, whatever the mask.
    void WriteText(const char* text);

    void SetMask(uint32_t mask) { mMask = mask; }
    uint32_t GetMask() const { return mMask; }
    void SetMaxLength(int32_t n) { mMaxLength = n; }
    int32_t GetMaxLength() const { return mMaxLength; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool IsEnabledAtAll() const { return mEnabled; }

    // The process default log; null writes nothing. Any thread may read or set it.
    static ryLog* GetDefault();
    static void SetDefault(ryLog* log);

protected:
    // Writes one message; maxLength 0 means whole.
    virtual void WriteLog(const char* text, int32_t maxLength) = 0;
    // The text cut to maxLength bytes plus " ... %d more ... ", or the text itself.
    static ryString Shorten(const char* text, int32_t maxLength);

private:
    int32_t mMaxLength = 0;
    bool mEnabled = true;
    uint32_t mMask = 0;
};

// Writes "<text>\n" to standard error with one call per message.
class ryStdErrLog : public ryLog {
public:
    constexpr ryStdErrLog() = default;

protected:
    void WriteLog(const char* text, int32_t maxLength) override;
};
