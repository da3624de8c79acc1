#pragma once

#include "ryString.h"

// The order in which German readers expect names in a list, for Latin-1 texts: letters with
// umlauts and accents count as their base letter ("B\xe4ckerei" with "Backerei", before
// "Buchhandlung"), "\xdf" as "ss", and case is ignored; texts that are alike so far keep a fixed
// order by their bytes, so a sort never depends on the order rows came in.
// Threads: stateless; any thread.
class ryGermanCollation {
public:
    // The text folded for comparing and searching: ASCII letters in lower case, Latin-1
    // letters as their base letters in lower case ("\xc4" and "\xe4" as "a", "\xdf" as "ss",
    // "\xc6" as "ae"), control bytes as blanks, everything else as it is.
    static ryString Fold(const ryString& text);
    // A key whose byte order is the German order of the texts: the folded text, a separator
    // below every folded byte, then the text itself for the tie.
    static ryString SortKey(const ryString& text);
    // Below 0, 0 or above 0 as a sorts before, with or after b.
    static int Compare(const ryString& a, const ryString& b);
    // Whether text holds part, both folded; an empty part is in every text.
    static bool Contains(const ryString& text, const ryString& part);
};
