#pragma once

#include "ryString.h"

#include <vector>

// A message field that carries a list: its items joined by 0x08, as the remote server's list
// replies and the remote worker's reports have them, one field per column.
// Threads: stateless; any thread.
class ryListField {
public:
    static constexpr char kSeparator = '\x08';

    // The items byte for byte (names are Latin-1, not UTF-8); none for an empty field.
    static std::vector<ryString> Split(const ryString& field);
};
