#pragma once

#include "ryString.h"

#include <cstdint>

// Numbers as the program's own texts carry them: decimal digits only (no sign, no blank, no
// other base), leading zeros allowed, at most maxDigits of them, from lowest to highest. The one
// reader of such numbers, for ports, list items and counters alike.
// Threads: stateless; any thread.
class ryDecimal {
public:
    // Enough for any time, size or count, few enough that reading cannot overflow.
    static constexpr int32_t kMaxDigits = 18;

    // False (value untouched) when text is no such number.
    static bool Parse(const ryString& text, long long lowest, long long highest, long long& value,
                      int32_t maxDigits = kMaxDigits);
};
