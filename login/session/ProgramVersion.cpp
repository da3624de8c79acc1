/*
 * Orders version texts by their numeric dot components, and checks that one may become part of a
 * file name.
 */
#include "ProgramVersion.h"

#include <cctype>
#include <cstdlib>

int ProgramVersion::Compare(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    while (*a || *b) {
        char* aEnd;
        char* bEnd;
        unsigned long long left = std::strtoull(a, &aEnd, 10);
        unsigned long long right = std::strtoull(b, &bEnd, 10);
        // strtoull reads a component's leading digits, and a component without digits counts as 0.
        // So "2.62.10" against "2.62.8" differs at 10 > 8, and "2.6" equals "2.6.0".
        if (left != right)
            return left < right ? -1 : 1;
        // Skip the rest of this component (letters, say) and its dot.
        for (a = aEnd; *a && *a != '.'; ++a) {
        }
        for (b = bEnd; *b && *b != '.'; ++b) {
        }
        a += *a == '.';
        b += *b == '.';
    }
    return 0;
}

bool ProgramVersion::IsSafe(const ryString& version) {
    if (version.IsEmpty())
        return false;
    for (int32_t i = 0; i < version.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(version.CharAt(i));
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}
