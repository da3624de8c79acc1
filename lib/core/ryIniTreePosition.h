#pragma once

#include "ryString.h"

#include <cstdint>

// A place in nested INI sections: the names of the enclosing sections joined by ".", with the
// number of its parts. One thread at a time.
class ryIniTreePosition : public ryString {
public:
    ryIniTreePosition() = default;
    // A path such as "a.b" (two parts); null or empty is the top.
    explicit ryIniTreePosition(const char* path);

    void Push(const char* part);
    // Removes the last part; does nothing at the top.
    void Pop();
    int32_t GetCount() const { return mCount; }

    // The section that name denotes here: the path, a dot and the name, or the name alone at
    // the top.
    ryString GetSectionName(const char* name) const;

private:
    int32_t mCount = 0;
};
