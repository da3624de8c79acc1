#pragma once

#include "ryString.h"
#include "ryVersion.h"

// Version texts as the main register sends them ("2.63.0").
class ProgramVersion {
public:
    // Compares component by component as numbers ("2.62.10" is newer than "2.62.8"); a missing
    // component counts as 0. Negative, 0 or positive like strcmp.
    static int Compare(const char* a, const char* b);
    // The text becomes part of a file name: only digits, letters, ".", "_" and "-", and not
    // empty.
    static bool IsSafe(const ryString& version);
};
