/*
 * Checks ryString and ryLargeString: a small inline buffer inside the object that gives way to a
 * heap block, capacity rounding, copying and moving, UTF-8 encoding and character-safe cutting,
 * comparison, search, editing and number conversion. Bytes reads a string by its stored length so
 * embedded zeros stay visible. UsesInlineBuffer tells inline storage from heap storage by where
 * the text pointer lies.
 */
#include "ryString.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace {

std::string Bytes(const ryString& s) {
    return std::string(s.GetText(), s.GetLength());
}

// True when the text pointer falls inside the object's own bytes, that is, in the inline buffer
// rather than on the heap.
bool UsesInlineBuffer(const ryString& s) {
    const char* object = reinterpret_cast<const char*>(&s);
    return s.GetText() >= object && s.GetText() < object + sizeof(ryString);
}

} // namespace

// A default string has capacity 0, yet GetText still returns "". It compares equal to both nullptr
// and "", and CharAt(0) reads 0.
TEST(ryStringConstruction, DefaultStringHoldsNoBufferAndReadsEmpty) {
    ryString s;
    EXPECT_STREQ(s.GetText(), "");
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(s == nullptr);
    EXPECT_TRUE(s == "");
    EXPECT_EQ(s.CharAt(0), 0);
}

// One text fits inline and one needs the heap. In both cases changing the copy or clearing the
// assigned string leaves the original untouched, and the copy's text pointer differs from the
// original's.
TEST(ryStringConstruction, CopiesOwnTheirBytes) {
    for (const char* text : {"short", "a text that is longer than the inline buffer holds"}) {
        ryString original(text);
        ryString copy(original);
        ryString assigned;
        assigned = original;
        copy.Append("!");
        assigned.Clear();
        EXPECT_STREQ(original.GetText(), text);
        EXPECT_NE(copy.GetText(), original.GetText());
        EXPECT_EQ(Bytes(copy), std::string(text) + "!");
    }
}

// Moving a heap string hands over its block (same pointer) and leaves the source empty. Moving an
// inline string copies its bytes into the target's own inline buffer. Move-assigning into a target
// that already holds a heap block takes the moved block as well.
TEST(ryStringConstruction, MoveStealsHeapBlockAndCopiesInlineBytes) {
    ryString heap("a text that is longer than the inline buffer holds");
    const char* block = heap.GetText();
    ryString moved(std::move(heap));
    EXPECT_EQ(moved.GetText(), block);
    EXPECT_TRUE(heap.IsEmpty());

    ryString small("abc");
    ryString movedSmall(std::move(small));
    EXPECT_STREQ(movedSmall.GetText(), "abc");
    EXPECT_TRUE(UsesInlineBuffer(movedSmall));

    ryString target("old contents that also live on the heap, long enough");
    target = std::move(moved);
    EXPECT_EQ(target.GetText(), block);
    target = std::move(movedSmall);
    EXPECT_STREQ(target.GetText(), "abc");
}

// The string is assigned from its own pointer, from itself, and from a suffix inside its own
// buffer ("world" starts at offset 6). The source bytes must still be valid while they are copied.
// Assigning null empties the string.
TEST(ryStringConstruction, AssigningOwnBytesIsSafe) {
    ryString s("hello world");
    s = s.GetText();
    EXPECT_EQ(s, "hello world");
    s = s;
    EXPECT_EQ(s, "hello world");
    s = s.GetText() + 6;
    EXPECT_EQ(s, "world");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

// Assign with a length copies exactly that many bytes, zeros included, and the copy constructor
// keeps them. AssignN returns true only when the source was longer than n and was cut. "abc" with
// n 3 fits exactly and returns false. "ab" with n 5 stops at the terminator.
TEST(ryStringConstruction, AssignKeepsEmbeddedZerosAndAssignNReportsCuts) {
    ryString s;
    s.Assign("a\0b", 3);
    EXPECT_EQ(Bytes(s), std::string("a\0b", 3));
    EXPECT_EQ(Bytes(ryString(s)), std::string("a\0b", 3));
    s.Assign("abc", 0);
    EXPECT_TRUE(s.IsEmpty());

    EXPECT_TRUE(s.AssignN("abcdef", 3));
    EXPECT_EQ(s, "abc");
    EXPECT_FALSE(s.AssignN("abc", 3));
    EXPECT_FALSE(s.AssignN("ab", 5));
    EXPECT_EQ(s, "ab");
}

// Code points encode to 1 to 4 bytes in the usual ranges, and up to 6 bytes beyond 0x10FFFF, so
// 0x7FFFFFFF gives a six-byte sequence. A value with the top bit set encodes as its low bits:
// 0x80000041 gives "A".
TEST(ryStringConstruction, WideTextBecomesUtf8) {
    struct Case {
        wchar_t wide[3];
        const char* utf8;
    } cases[] = {
        {{L'A', 0}, "A"},
        {{0xE4, 0}, "\xC3\xA4"},
        {{0x7FF, 0}, "\xDF\xBF"},
        {{0x20AC, L'x', 0},
         "\xE2\x82\xAC"
         "x"},
        {{0x1F600, 0}, "\xF0\x9F\x98\x80"},
        {{0x4000000, 0}, "\xFC\x84\x80\x80\x80\x80"},
        {{0x7FFFFFFF, 0}, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {{static_cast<wchar_t>(0x80000041), 0}, "A"},
    };
    for (const Case& c : cases) {
        ryString s(c.wide);
        EXPECT_EQ(Bytes(s), c.utf8);
    }
    ryString fromNull(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
}

// Capacity is the smallest multiple of 32 above the request, leaving room for the terminator: 31
// gives 32 (still inline), 32 gives 64 (heap). A negative request changes nothing and capacity
// stays 0.
TEST(ryStringCapacity, ReserveRoundsUpInStepsOf32) {
    struct Case {
        int32_t reserve;
        int32_t capacity;
        bool isInline;
    } cases[] = {{-1, 0, false},  {0, 32, true},   {31, 32, true},
                 {32, 64, false}, {63, 64, false}, {64, 96, false}};
    for (const Case& c : cases) {
        ryString s;
        s.Reserve(c.reserve);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.reserve;
        EXPECT_EQ(UsesInlineBuffer(s), c.isInline) << c.reserve;
    }
}

// Thirty-one characters plus the terminator fill the 32-byte inline buffer, so the 32nd character
// moves the text to a 64-byte heap block. Clear and a later short assignment keep that block: the
// string never returns to inline storage.
TEST(ryStringCapacity, The32ndByteMovesToTheHeapForGood) {
    ryString s(std::string(31, 'x').c_str());
    EXPECT_EQ(s.GetCapacity(), 32);
    EXPECT_TRUE(UsesInlineBuffer(s));
    s.AppendChar('y');
    EXPECT_EQ(s.GetCapacity(), 64);
    EXPECT_FALSE(UsesInlineBuffer(s));
    EXPECT_EQ(Bytes(s), std::string(31, 'x') + "y");

    s.Clear();
    EXPECT_EQ(s.GetCapacity(), 64);
    s = "ab";
    EXPECT_FALSE(UsesInlineBuffer(s));
    EXPECT_EQ(s.GetCapacity(), 64);
}

// After every single append there must be room for the terminator, and capacity must stay on the
// 32-byte grid.
TEST(ryStringCapacity, RepeatedAppendsKeepCapacityAboveLength) {
    ryString s;
    for (int i = 0; i < 1000; ++i) {
        s.AppendChar(static_cast<char>('a' + i % 26));
        ASSERT_GT(s.GetCapacity(), s.GetLength());
        ASSERT_EQ(s.GetCapacity() % 32, 0);
    }
    EXPECT_EQ(s.GetLength(), 1000);
    EXPECT_EQ(s.CharAt(999), 'a' + 999 % 26);
}

// ryLargeString rounds up to blocks of 1024 by default, so 5000 gives 5120, five blocks. Text
// construction and copying also start at one block. With the two-argument constructor the capacity
// is 100, and appending 150 bytes grows it to 200. A block size of 0 falls back to 1024.
TEST(ryStringCapacity, LargeStringGrowsInBlocks) {
    struct Case {
        int32_t reserve;
        int32_t capacity;
    } cases[] = {{0, 1024}, {1023, 1024}, {1024, 2048}, {5000, 5120}};
    for (const Case& c : cases) {
        ryLargeString s;
        s.Reserve(c.reserve);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.reserve;
    }

    ryLargeString fromText("abc");
    EXPECT_EQ(fromText.GetCapacity(), 1024);
    ryLargeString copy(fromText);
    EXPECT_EQ(copy.GetCapacity(), 1024);
    EXPECT_EQ(copy, "abc");

    ryLargeString custom(10, 100);
    EXPECT_EQ(custom.GetCapacity(), 100);
    custom.Append(std::string(150, 'z').c_str());
    EXPECT_EQ(custom.GetCapacity(), 200);
    custom.SetBlockSize(0);
    EXPECT_EQ(custom.GetBlockSize(), 1024);
}

// Every position outside 0..length-1 reads as 0, including INT_MAX.
TEST(ryStringAccess, CharAtOutsideTheTextIsZero) {
    ryString s("abc");
    struct Case {
        int32_t pos;
        char expected;
    } cases[] = {{-1, 0}, {0, 'a'}, {2, 'c'}, {3, 0}, {4, 0}, {INT_MAX, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(s.CharAt(c.pos), c.expected) << c.pos;
}

// GetBuffer(40) gives at least 41 bytes: the request plus the terminator. Text written there
// counts only after UpdateLength rescans for the terminator. SetLengthAt cuts the text at a
// position. Even a negative request returns a usable pointer.
TEST(ryStringAccess, BufferWritesBecomeTheText) {
    ryString s;
    char* buffer = s.GetBuffer(40);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GE(s.GetCapacity(), 41);
    strcpy(buffer, "written");
    s.UpdateLength();
    EXPECT_EQ(s, "written");
    s.SetLengthAt(3);
    EXPECT_EQ(s, "wri");
    EXPECT_NE(ryString().GetBuffer(-5), nullptr);
}

// Truncate(0) empties the string, while a negative count or one at or past the length leaves it
// alone. RemoveLeft ignores counts of 0 or less and empties the string when the count reaches the
// length.
TEST(ryStringAccess, TruncateAndRemoveLeftIgnoreOutOfRangeCounts) {
    struct Case {
        bool removeLeft;
        int32_t n;
        const char* expected;
    } cases[] = {
        {false, -1, "abcdef"}, {false, 0, ""},       {false, 3, "abc"},   {false, 6, "abcdef"},
        {false, 9, "abcdef"},  {true, -1, "abcdef"}, {true, 0, "abcdef"}, {true, 2, "cdef"},
        {true, 6, ""},         {true, 99, ""},
    };
    for (const Case& c : cases) {
        ryString s("abcdef");
        if (c.removeLeft)
            s.RemoveLeft(c.n);
        else
            s.Truncate(c.n);
        EXPECT_EQ(s, c.expected) << c.removeLeft << " " << c.n;
    }
}

// Null, empty and zero-length arguments and a zero character all append nothing. AppendN stops at
// the source's terminator, so ("j", 10) adds only "j". The appends trace as "ab", "cd", "ef",
// "ghi", "j", "-", "-42", then LONG_MAX's digits.
TEST(ryStringAppend, AppendVariantsIgnoreEmptyArguments) {
    ryString s;
    s.Append(static_cast<const char*>(nullptr));
    s.Append("");
    s.Append(nullptr, 5);
    s.Append("x", 0);
    s.AppendN(nullptr, 3);
    s.AppendChar(0);
    EXPECT_TRUE(s.IsEmpty());

    s.Append("ab");
    s.Append(ryString("cd"));
    s.Append("efgh", 2);
    s.AppendN("ghijk", 3);
    s.AppendN("j", 10);
    s.AppendChar('-');
    s.AppendInt(-42);
    s.AppendLong(LONG_MAX);
    EXPECT_EQ(s, "abcdefghij--429223372036854775807");
}

// Length 25 doubled to 50 overflows the inline buffer, and 40 doubled to 80 outgrows its 64-byte
// heap block. In both cases the source is the string's own buffer, which must stay readable while
// the new storage is filled. The second append points into the middle of that buffer.
TEST(ryStringAppend, AppendingOwnBytesSurvivesGrowth) {
    // From the inline buffer to the heap, then from one heap block to a larger one.
    for (int32_t length : {25, 40}) {
        std::string text;
        for (int32_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        ryString s(text.c_str());
        s.Append(s);
        EXPECT_EQ(Bytes(s), text + text);
        s.Append(s.GetText() + length, length);
        EXPECT_EQ(Bytes(s), text + text + text);
    }
    ryLargeString large("xy");
    large.Append(large);
    EXPECT_EQ(large, "xyxy");
}

// Empty and null are equal for every operator. "\xE4" sorts after "z", so bytes compare as
// unsigned values.
TEST(ryStringCompare, OperatorsTreatEmptyAndNullAlike) {
    struct Case {
        const char* left;
        const char* right;
        int order; // -1, 0, 1 as left compares with right
    } cases[] = {
        {"", nullptr, 0}, {"", "", 0},   {"a", nullptr, 1}, {"", "a", -1},    {"a", "a", 0},
        {"a", "b", -1},   {"b", "a", 1}, {"ab", "a", 1},    {"\xE4", "z", 1},
    };
    for (const Case& c : cases) {
        ryString left(c.left);
        SCOPED_TRACE(std::string(c.left) + " vs " + (c.right ? c.right : "null"));
        EXPECT_EQ(left == c.right, c.order == 0);
        EXPECT_EQ(left != c.right, c.order != 0);
        EXPECT_EQ(left < c.right, c.order < 0);
        EXPECT_EQ(left <= c.right, c.order <= 0);
        EXPECT_EQ(left > c.right, c.order > 0);
        EXPECT_EQ(left >= c.right, c.order >= 0);
        ryString right(c.right);
        EXPECT_EQ(left == right, c.order == 0);
        EXPECT_EQ(left < right, c.order < 0);
    }
}

// EqualsNoCase folds only ASCII letters, so the Latin-1 pair "\xE4"/"\xC4" differs. CompareNoCase
// with n 0 compares whole strings and returns the difference of the uppercased bytes, for example
// 'C' - 'D'. CompareN with n 0 compares nothing and returns 0. Only CompareN's sign is checked.
TEST(ryStringCompare, CaseFreeAndBoundedComparisons) {
    EXPECT_TRUE(ryString("j").EqualsNoCase("J"));
    EXPECT_TRUE(ryString().EqualsNoCase(nullptr));
    EXPECT_FALSE(ryString("j").EqualsNoCase(""));
    EXPECT_FALSE(ryString("\xE4").EqualsNoCase("\xC4"));

    struct Case {
        const char* left;
        const char* right;
        int32_t n;
        int compareN;
        int compareNoCase;
    } cases[] = {
        {"", "abc", 2, -3, -3},  {"abcd", "abxx", 2, 0, 0}, {"abc", "ABD", 0, 0, 'C' - 'D'},
        {"abc", "ABD", 2, 1, 0}, {"ab", "abc", 0, 0, -'C'}, {"abc", "ab", 5, 1, 'C'},
    };
    for (const Case& c : cases) {
        ryString left(c.left);
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(left.CompareNoCase(c.right, c.n), c.compareNoCase);
        int compareN = left.CompareN(c.right, c.n);
        // Both sides are reduced to -1, 0 or 1, because CompareN's exact magnitude is not part of
        // the check.
        EXPECT_EQ((compareN > 0) - (compareN < 0), c.compareN > 0 ? 1 : c.compareN < 0 ? -1 : 0);
    }
    EXPECT_LT(ryString("abc").CompareN("abd", 3), 0);
}

// Find returns the first index at or after start, or -1. A negative start, a start at the end, and
// an empty or null pattern all give -1. "ana" from 4 fails because only "na" remains. With case
// sensitivity off, "AN" matches at 1.
TEST(ryStringSearch, FindHonoursStartAndCase) {
    struct Case {
        const char* text;
        const char* find;
        int32_t start;
        bool caseSensitive;
        int32_t expected;
    } cases[] = {
        {"banana", "an", 0, true, 1},     {"banana", "an", 2, true, 3},
        {"banana", "na", 4, true, 4},     {"banana", "an", -1, true, -1},
        {"banana", "an", 6, true, -1},    {"banana", "", 0, true, -1},
        {"banana", nullptr, 0, true, -1}, {"ban", "banana", 0, true, -1},
        {"", "a", 0, true, -1},           {"bAnana", "an", 0, true, 3},
        {"bAnana", "AN", 0, false, 1},    {"banana", "AN", 0, true, -1},
        {"banana", "ana", 4, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ryString(c.text).Find(c.find, c.start, c.caseSensitive), c.expected)
            << c.text << " " << (c.find ? c.find : "null") << " " << c.start;
}

// A start that is negative or past the end searches from the back and finds the last occurrence
// ('a' with start 99 gives 5). A start inside the text finds the next one from there.
TEST(ryStringSearch, FindCharOutsideRangeFindsTheLast) {
    ryString s("banana");
    struct Case {
        char c;
        int32_t start;
        int32_t expected;
    } cases[] = {{'a', -1, 5}, {'a', 0, 1}, {'a', 2, 3}, {'a', 99, 5}, {'x', 0, -1}, {'x', -1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(s.FindChar(c.c, c.start), c.expected) << c.c << " " << c.start;
    EXPECT_EQ(s.FindLastChar('n'), 4);
    EXPECT_EQ(ryString().FindChar('a', -1), -1);
}

// ConsistsOf asks whether every character of the string is in the set, in any order, so an empty
// string passes for any set. ContainsAnyOf with null finds nothing.
TEST(ryStringSearch, CharacterSets) {
    ryString s("abc");
    EXPECT_TRUE(s.ContainsChar('b'));
    EXPECT_FALSE(s.ContainsChar('z'));
    EXPECT_TRUE(s.ContainsAnyOf("xyc"));
    EXPECT_FALSE(s.ContainsAnyOf("xyz"));
    EXPECT_FALSE(s.ContainsAnyOf(nullptr));
    EXPECT_TRUE(s.ConsistsOf("cba"));
    EXPECT_FALSE(s.ConsistsOf("ab"));
    EXPECT_TRUE(s.ConsistsOf(""));
    EXPECT_TRUE(ryString().ConsistsOf("x"));
}

// Mid with a negative start or a start at the end gives "". A missing, oversized or negative count
// takes the rest. Left(0) and oversized Left return the whole text, while Right with a count
// beyond the length returns "", as does INT_MIN.
TEST(ryStringSubstring, MidLeftRightStayInsideTheText) {
    ryString s("abcdef");
    struct Case {
        ryString actual;
        const char* expected;
    } cases[] = {
        {s.Mid(1, 2), "bc"},
        {s.Mid(-1, 2), ""},
        {s.Mid(6, 1), ""},
        {s.Mid(2), "cdef"},
        {s.Mid(2, 100), "cdef"},
        {s.Mid(2, -3), "cdef"},
        {s.Left(0), "abcdef"},
        {s.Left(2), "ab"},
        {s.Left(50), "abcdef"},
        {s.Right(2), "ef"},
        {s.Right(0), ""},
        {s.Right(6), "abcdef"},
        {s.Right(7), ""},
        {s.Right(INT_MIN), ""},
        {ryString("abc").Right(5), ""},
        {ryString("abc").Left(5), "abc"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Bytes(cases[i].actual), cases[i].expected) << "case " << i;
}

// A count that ends inside a multi-byte sequence stops before that sequence starts. Mid(1, 2)
// covers only two of the euro sign's three bytes, so it yields "".
TEST(ryStringSubstring, CountNeverCutsAUtf8Sequence) {
    ryString s("a\xE2\x82\xAC"
               "b"); // a, euro sign, b
    EXPECT_EQ(Bytes(s.Mid(1, 2)), "");
    EXPECT_EQ(Bytes(s.Mid(0, 3)), "a");
    EXPECT_EQ(Bytes(s.Mid(0, 4)), "a\xE2\x82\xAC");
    EXPECT_EQ(Bytes(s.Left(2)), "a");
}

// Once a count reaches the end of the text, a trailing sequence that is incomplete is dropped as
// well. The Latin-1 "\xDF" looks like a lead byte with no followers, so it goes too.
TEST(ryStringSubstring, CountReachingTheEndAlsoDropsAnIncompleteTail) {
    ryString cutEuro("a\xE2\x82"); // a, then the first two bytes of a euro sign
    ryString latin1("Gr\xFC\xDF"); // the last byte reads as a UTF-8 lead byte
    struct Case {
        ryString actual;
        const char* expected;
    } cases[] = {
        {cutEuro.Mid(1, 2), ""},
        {cutEuro.Mid(0, 100), "a"},
        {cutEuro.Left(3), "a"},
        {cutEuro.Right(2), ""},
        {cutEuro.Right(3), "a"},
        {latin1.Left(10), "Gr\xFC"},
        {latin1.Right(1), ""},
        // Without a count nothing is cut, so nothing is dropped.
        {cutEuro.Mid(1), "\xE2\x82"},
        {cutEuro.Left(0), "a\xE2\x82"},
        // A complete sequence at the end stays.
        {ryString("a\xE2\x82\xAC").Right(3), "\xE2\x82\xAC"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Bytes(cases[i].actual), cases[i].expected) << "case " << i;
}

// Before cuts at the first occurrence and After at the last. A missing pattern or an empty one
// gives "", and so does a match at the very end. Passing false matches without case.
TEST(ryStringSubstring, BeforeFirstAndAfterLast) {
    ryString s("key=value=more");
    EXPECT_EQ(s.Before("="), "key");
    EXPECT_EQ(s.After("="), "more");
    EXPECT_EQ(s.Before("#"), "");
    EXPECT_EQ(s.After(""), "");
    EXPECT_EQ(s.Before("VALUE", false), "key=");
    EXPECT_EQ(s.After("VALUE", false), "=more");
    EXPECT_EQ(s.After("VALUE"), "");
    EXPECT_EQ(s.After("more"), "");
}

// Keeps the first n characters, not bytes, so two characters span three bytes here. A negative
// count or one above the character count leaves the text whole.
TEST(ryStringSubstring, TruncateUtf8CountsCharacters) {
    const char* text = "a\xC3\xA4"
                       "b\xE2\x82\xAC";
    struct Case {
        int32_t characters;
        const char* expected;
    } cases[] = {{0, ""}, {1, "a"}, {2, "a\xC3\xA4"}, {4, text}, {10, text}, {-1, text}};
    for (const Case& c : cases) {
        ryString s(text);
        s.TruncateUtf8(c.characters);
        EXPECT_EQ(Bytes(s), c.expected) << c.characters;
    }
    EXPECT_EQ(ryString(text).Utf8Length(), 4);
}

// Matches are replaced left to right without rescanning the inserted text: "aaaa" with "aa" to "a"
// gives two replacements and "aa". A replacement equal to the pattern reports 0. An empty pattern
// reports 0, and null replacement text deletes the match.
TEST(ryStringEdit, ReplaceCountsNonOverlappingMatches) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        int32_t count;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "bb", 3, "bbbbbb"}, {"aaaa", "aa", "a", 2, "aa"},
        {"abc", "x", "y", 0, "abc"},     {"abc", "b", "b", 0, "abc"},
        {"abc", "b", "", 1, "ac"},       {"abc", "b", nullptr, 1, "ac"},
        {"abc", "", "x", 0, "abc"},      {"", "a", "b", 0, ""},
        {"abab", "ab", "ba", 2, "baba"},
    };
    for (const Case& c : cases) {
        ryString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text << " " << c.from;
        EXPECT_EQ(s, c.expected) << c.text << " " << c.from;
    }
    ryString s("a.b.c");
    EXPECT_EQ(s.ReplaceChar('.', '/'), 2);
    EXPECT_EQ(s, "a/b/c");
    EXPECT_EQ(s.ReplaceChar('/', '/'), 0);
}

// Trimming removes spaces, tabs, CR and LF, and a blank string trims to empty. PadTo repeats the
// pattern and cuts it at the target length ("ab" with "xy" to 5 gives "abxyx"). A shorter target
// or an empty pattern changes nothing. Fill adds n characters on the left when the flag is false
// and on the right when true; a negative n is ignored.
TEST(ryStringEdit, TrimPadFillAndUpperCase) {
    ryString s(" \t value \r\n");
    s.TrimLeft();
    EXPECT_EQ(s, "value \r\n");
    s.TrimRight();
    EXPECT_EQ(s, "value");
    ryString path("/dir//");
    path.TrimRightChar('/');
    EXPECT_EQ(path, "/dir");
    ryString blank(" \t ");
    blank.TrimRight();
    EXPECT_TRUE(blank.IsEmpty());

    ryString padded("ab");
    padded.PadTo("xy", 5);
    EXPECT_EQ(padded, "abxyx");
    padded.PadTo("z", 3);
    EXPECT_EQ(padded, "abxyx");
    padded.PadTo("", 9);
    EXPECT_EQ(padded, "abxyx");

    ryString filled("5");
    filled.Fill(2, '0', false);
    filled.Fill(3, '.', true);
    filled.Fill(-1, 'x', true);
    EXPECT_EQ(filled, "005...");

    ryString upper("a\xE4Zz1");
    upper.ToUpper();
    EXPECT_EQ(upper, "A\xE4ZZ1");
}

// SetDouble renders six decimal places.
TEST(ryStringNumber, NumbersBecomeText) {
    ryString s;
    s.SetInt(INT_MIN);
    EXPECT_EQ(s, "-2147483648");
    s.SetLong(LONG_MAX);
    EXPECT_EQ(s, "9223372036854775807");
    s.SetLongLong(LLONG_MIN);
    EXPECT_EQ(s, "-9223372036854775808");
    s.SetDouble(1.5);
    EXPECT_EQ(s, "1.500000");
}

// Parsing stops at the first non-digit and accepts leading blanks. ToShort wraps 70000 into a
// short rather than clamping it.
TEST(ryStringNumber, TextBecomesNumbers) {
    EXPECT_EQ(ryString().ToInt(), 0);
    EXPECT_EQ(ryString("42abc").ToInt(), 42);
    EXPECT_EQ(ryString(" -7").ToLong(), -7);
    EXPECT_EQ(ryString("70000").ToShort(), static_cast<short>(70000));
    EXPECT_EQ(ryString("9000000000").ToLongLong(), 9000000000LL);
    EXPECT_DOUBLE_EQ(ryString("2.5").ToDouble(), 2.5);
}

// A string counts as an integer only if it looks exactly like a number's own rendering: no leading
// zero, plus sign or space, and no value too large to hold.
TEST(ryStringNumber, IsIntegerMeansCanonicalRendering) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"12", true},   {"-3", true},  {"0", true},
                 {"012", false}, {"+5", false}, {" 5", false},
                 {"", false},    {"5x", false}, {"99999999999999999999", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ryString(c.text).IsInteger(), c.expected) << c.text;
}

// Leading blanks and one sign are allowed. The separator may appear once, after at least one
// digit, even at the end. Trailing blanks, a blank between sign and digit, and a different
// separator character all fail.
TEST(ryStringNumber, IsNumberAcceptsOneSeparatorAfterADigit) {
    struct Case {
        const char* text;
        char separator;
        bool expected;
    } cases[] = {
        {"  -12,5", ',', true}, {"12,", ',', true},   {"\t+3", ',', true}, {"7", '.', true},
        {",5", ',', false},     {"1 2", ',', false},  {"- 1", ',', false}, {"", ',', false},
        {"1,2,3", ',', false},  {"12.5", ',', false}, {"-", ',', false},   {"12 ", ',', false},
        {"+-1", ',', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ryString(c.text).IsNumber(c.separator), c.expected) << c.text;
}
