/*
 * Parses an unsigned decimal text by accumulating digits. On success it stores the result,
 * otherwise value stays untouched.
 */
#include "ryDecimal.h"

#include <algorithm>

bool ryDecimal::Parse(const ryString& text, long long lowest, long long highest, long long& value,
                      int32_t maxDigits) {
    const int32_t length = text.GetLength();
    // A maxDigits above kMaxDigits is capped. Eighteen nines stay below the long long limit, so
    // parsed never overflows.
    if (length == 0 || length > std::min(maxDigits, kMaxDigits))
        return false;
    const char* digits = text.GetText();
    long long parsed = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        parsed = parsed * 10 + (digits[i] - '0');
    }
    if (parsed < lowest || parsed > highest)
        return false;
    value = parsed;
    return true;
}
