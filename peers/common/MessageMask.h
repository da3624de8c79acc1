#pragma once

#include "ryMessage.h"

// The text of a message for a log line: secrets masked, one line, bounded length.
// Threads: stateless; any thread.
class MessageMask {
public:
    static constexpr int32_t kDefaultMaxLength = 300;

    // Name and fields as "name field=value ...": the values of "pin", "pwd", "passwd", "key"
    // and "keys" become "***", control bytes become '?', and the text is cut after maxLength bytes.
    static ryString ToText(const ryMessage& message, int32_t maxLength = kDefaultMaxLength);
    static bool IsSecretField(const ryString& name);
    // The text with control bytes as '?', cut after maxLength bytes (marked " ...").
    static ryString Printable(const ryString& text, int32_t maxLength);
};
