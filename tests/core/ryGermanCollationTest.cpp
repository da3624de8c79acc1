/*
 * Tests ryGermanCollation's Compare, SortKey, Fold and Contains on fixed Latin-1 shop names.
 * kOrdered holds the expected order; it is rebuilt with Compare from a reversed and from a
 * shuffled start, and again by inserting SortKey results into a rySortList, which orders them as
 * bytes. The fold table fixes how accented and special letters map to lowercase base letters and
 * which other bytes pass through, and the Contains table shows that matching works on folded text.
 */
#include "ryGermanCollation.h"

#include "rySortList.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Names of shops in the order a German reader looks for them (Latin-1).
const std::vector<std::string> kOrdered = {
    "Apfel",
    "apfel",
    "\xc4pfel",
    "\xe4pfel",
    "Backerei",
    "B\xe4"
    "ckerei Sonnenschein Nord",
    "B\xe4"
    "ckerei Sonnenschein S\xfc"
    "d",
    "Blumen",
    "Blumen Lindner",
    "Buchhandlung Seitenweise",
    "Caf\xe9 Morgenrot",
    "Cafe Zentral",
    "Eisdiele Venezia",
    "Getr\xe4nkemarkt Quelle",
    "Getreide Huber",
    "Masse",
    "Ma\xdf"
    "e",
    "Mast",
    "Mueller",
    "M\xfcller",
    "\xd6lm\xfchle",
    "Optik Klarblick",
    "\xdc"
    "bersee",
    "Weinhandlung Rebstock",
    "Zebra",
};

// Sorts a copy with Compare as the less-than test; the result can equal kOrdered only if Compare
// orders each neighbouring pair strictly, which the last loop checks.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ryGermanCollation::Compare(ryString(a.c_str()), ryString(b.c_str())) < 0;
    });
    return names;
}

TEST(ryGermanCollation, NamesSortAsGermanReadersLookForThem) {
    std::vector<std::string> reversed(kOrdered.rbegin(), kOrdered.rend());
    EXPECT_EQ(Sorted(reversed), kOrdered);
    std::vector<std::string> shuffled = kOrdered;
    // Rotating by 7 and swapping two entries gives a second start order unlike the reversed one.
    std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
    std::swap(shuffled[2], shuffled[19]);
    EXPECT_EQ(Sorted(shuffled), kOrdered);

    // The sort keys order the same as bytes, which is how a rySortList compares them.
    rySortList<ryString> keys;
    for (const std::string& name : reversed)
        keys.AppendPtr(new ryString(ryGermanCollation::SortKey(ryString(name.c_str()))), true);
    std::vector<std::string> byKey;
    for (const ryString* key : keys)
        byKey.push_back(key->GetText() + key->Find("\x01") + 1);
    EXPECT_EQ(byKey, kOrdered);

    // For every neighbouring pair Compare must give opposite signs in both directions and 0
    // against itself.
    for (size_t i = 0; i + 1 < kOrdered.size(); ++i) {
        ryString a(kOrdered[i].c_str()), b(kOrdered[i + 1].c_str());
        EXPECT_LT(ryGermanCollation::Compare(a, b), 0) << kOrdered[i];
        EXPECT_GT(ryGermanCollation::Compare(b, a), 0) << kOrdered[i];
        EXPECT_EQ(ryGermanCollation::Compare(a, a), 0) << kOrdered[i];
    }
}

TEST(ryGermanCollation, FoldingGivesBaseLettersInLowerCase) {
    // Literals are split after a \x escape because an escape takes every following hex digit, and
    // a next letter such as c would otherwise join it.
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"B\xe4"
         "CKEREI",
         "backerei"},
        {"STRA\xdf"
         "E",
         "strasse"},
        {"\xc4\xd6\xdc\xe4\xf6\xfc", "aouaou"},
        {"\xc6r\xf8", "aero"},
        {"Caf\xe9 cr\xe8me br\xfbl\xe9"
         "e",
         "cafe creme brulee"},
        {"\xc7\xd1\xdd\xff\xde", "cnyyth"},
        {"a\tb\x01", "a b "},
        {"3\xd7"
         "4 \xf7 2",
         "3\xd7"
         "4 \xf7 2"},
        {"Nr. 12-b_x", "nr. 12-b_x"},
        {"", ""},
    };
    // Tab and \x01 fold to spaces, digits and punctuation stay, some non-letter high bytes pass
    // through unchanged, and the empty string stays empty.
    for (const auto& c : cases)
        EXPECT_STREQ(ryGermanCollation::Fold(ryString(c.text)).GetText(), c.folded) << c.text;
}

TEST(ryGermanCollation, ContainsIgnoresCaseAndUmlauts) {
    const struct {
        const char* text;
        const char* part;
        bool found;
    } cases[] = {
        {"\xdc"
         "BERSEE Markt",
         "\xfc"
         "bersee",
         true},
        {"\xdc"
         "BERSEE Markt",
         "bersee", true},
        {"\xdc"
         "BERSEE Markt",
         "markt", true},
        {"M\xfcller", "muller", true},
        {"Stra\xdf"
         "e",
         "STRASSE", true},
        {"Strasse",
         "stra\xdf"
         "e",
         true},
        {"Kiosk", "", true},
        {"", "", true},
        {"Kiosk", "kiosk ", false},
        {"Mueller", "m\xfcller", false},
    };
    // Both sides are folded before searching, so case and accents do not matter, and an empty part
    // is always found. The trailing space in "kiosk " has to match too. The folded part has one
    // letter where "Mueller" has "ue", so it is not found.
    for (const auto& c : cases)
        EXPECT_EQ(ryGermanCollation::Contains(ryString(c.text), ryString(c.part)), c.found)
            << c.text << " / " << c.part;
}

} // namespace
