#pragma once

#include "ryMessage.h"
#include "ryString.h"

#include <cstdint>

// Builds one list field of a reply: the items joined by the byte 0x08. Items must hold no
// 0x08 themselves (nor TAB or form feed, which would break the message). The client reads an
// empty field as no item and builds as many rows as its shortest list has items, so one empty
// item goes as two: the row stays, with the item empty.
// Threads: one thread at a time.
class ListJoiner {
public:
    static constexpr char kSeparator = '\x08';

    void Add(const ryString& item);
    void Add(long long number);
    // Sets the field name of reply to the joined items.
    void SetField(ryMessage& reply, const char* name) const;

private:
    ryString mText;
    int32_t mCount = 0;
};
