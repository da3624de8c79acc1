/*
 * Tests ryWString in several areas: UTF-8 decoding on construction and char assignment, the
 * single-character decoder DecodeUtf8Char, capacity growth with its inline buffer, deep copying
 * and assignment from its own text, and explicit length setting. Wide copies text by GetLength
 * rather than by terminator, so a wrong stored length shows up. UsesInlineBuffer tells inline
 * storage from a heap block by checking whether the text pointer lies inside the object itself.
 */
#include "ryWString.h"

#include "ryString.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const ryWString& w) {
    // The length comes from GetLength rather than the terminator, so a mismatched length changes
    // the result.
    return std::wstring(w.GetText(), static_cast<size_t>(w.GetLength()));
}

bool UsesInlineBuffer(const ryWString& w) {
    const char* text = reinterpret_cast<const char*>(w.GetText());
    const char* object = reinterpret_cast<const char*>(&w);
    // A text pointer inside the object's own bytes means the inline buffer is used; any other
    // address means separate storage.
    return text >= object && text < object + sizeof(w);
}

} // namespace

// Valid sequences of one to six bytes each become one wide character. Every byte of a truncated,
// overlong or invalid sequence becomes a backslash followed by three digits. Decoding resumes at
// the next byte, so a valid sequence after a broken one still decodes.
TEST(ryWString, DecodesUtf8AndEscapesEveryBrokenByte) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA4", L"\u00E4"},
        {"\xDF\xBF", L"\u07FF"},
        {"\xE0\xA0\x80", L"\u0800"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xF8\x88\x80\x80\x80", std::wstring(1, static_cast<wchar_t>(0x200000))},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF))},
        {"a\xC3"
         "b",
         L"a\\303b"},
        {"\xE9", L"\\351"},
        {"\x80x", L"\\200x"},
        {"\xC0\x80", L"\\300\\200"},
        {"\xC1\xBF", L"\\301\\277"},
        {"\xE0\x9F\xBF", L"\\340\\237\\277"},
        {"\xF0\x8F\xBF\xBF", L"\\360\\217\\277\\277"},
        {"\xE2\x82", L"\\342\\202"},
        {"\xE2\x82x\xC3\xA4", L"\\342\\202x\u00E4"},
        {"\xFE\xFF", L"\\376\\377"},
    };
    for (const Case& c : cases) {
        ryWString w(c.utf8);
        EXPECT_EQ(Wide(w), c.wide) << c.utf8;
        // The decoded text must be terminated right at its length.
        EXPECT_EQ(w.GetText()[w.GetLength()], L'\0') << c.utf8;

        // Assigning over existing text through the char pointer operator must give the same result
        // as construction.
        ryWString assigned(L"previous text");
        assigned = c.utf8;
        EXPECT_EQ(Wide(assigned), c.wide) << c.utf8;

        // Valid input comes back unchanged through the wide constructor of ryString.
        if (c.wide.find(L'\\') == std::wstring::npos) {
            EXPECT_STREQ(ryString(w.GetText()).GetText(), c.utf8);
        }
    }
}

TEST(ryWString, DecoderStaysInsideTheGivenBytes) {
    // Exactly sized heap copies without terminator, so a read past the end shows under ASan.
    struct Case {
        std::string bytes;
        int32_t used;
        // used is the number of bytes consumed. It is -1 when the buffer ends mid-sequence and 0
        // for an invalid sequence; the code point stays 0 in both failure cases.
        uint32_t codePoint;
    } cases[] = {
        {"A", 1, 'A'},
        {"\xC3", -1, 0},
        {"\xE2\x82", -1, 0},
        {"\xFD\xBF\xBF\xBF\xBF", -1, 0},
        {"\xE2x", 0, 0},
        {"\xBF", 0, 0},
        {"\xFF", 0, 0},
        {"\xE0\x80\x80", 0, 0},
        {"\xE2\x82\xAC", 3, 0x20AC},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
        uint32_t codePoint = 0;
        EXPECT_EQ(
            ryWString::DecodeUtf8Char(bytes.data(), static_cast<int32_t>(bytes.size()), codePoint),
            c.used)
            << c.bytes;
        EXPECT_EQ(codePoint, c.codePoint) << c.bytes;
    }
}

// Capacity is the length plus the terminator, rounded up to a multiple of 32. For example, 31
// characters need 32 and fit inline, 32 characters need 33 and get a 64-slot heap block, and 64
// characters get 96.
TEST(ryWString, GrowsLikeByteStrings) {
    struct Case {
        size_t characters;
        int32_t capacity;
        bool inlineBuffer;
    } cases[] = {{1, 32, true}, {31, 32, true}, {32, 64, false}, {63, 64, false}, {64, 96, false}};
    for (const Case& c : cases) {
        ryWString w(std::wstring(c.characters, L'x').c_str());
        EXPECT_EQ(w.GetLength(), static_cast<int32_t>(c.characters));
        EXPECT_EQ(w.GetCapacity(), c.capacity) << c.characters;
        EXPECT_EQ(UsesInlineBuffer(w), c.inlineBuffer) << c.characters;
    }

    ryWString none;
    // With no storage at all, GetText still yields an empty string.
    EXPECT_EQ(none.GetCapacity(), 0);
    EXPECT_STREQ(none.GetText(), L"");
    EXPECT_TRUE(none.IsEmpty());

    ryWString reserved(100);
    // Reserving 100 characters needs 101 slots, which rounds up to 128.
    EXPECT_EQ(reserved.GetCapacity(), 128);
    EXPECT_TRUE(reserved.IsEmpty());

    // A heap block is kept for shorter texts and after Clear.
    ryWString shrunk(std::wstring(40, L'y').c_str());
    shrunk = L"a";
    EXPECT_EQ(shrunk.GetCapacity(), 64);
    EXPECT_FALSE(UsesInlineBuffer(shrunk));
    shrunk.Clear();
    EXPECT_EQ(shrunk.GetCapacity(), 64);
    EXPECT_STREQ(shrunk.GetText(), L"");
}

TEST(ryWString, AssignmentCopiesDeeplyAndToleratesItsOwnText) {
    ryWString original(std::wstring(40, L'o').c_str());
    ryWString copy(original);
    // The copy has its own heap block, so writing through its buffer must leave the original
    // untouched.
    copy.GetBuffer(0)[0] = L'c';
    EXPECT_EQ(original.GetText()[0], L'o');
    ryWString assigned;
    assigned = original;
    EXPECT_EQ(Wide(assigned), Wide(original));

    ryWString self(L"unchanged");
    // Assigning a pointer to its own text, or assigning the object to itself, must not lose the
    // text before it is copied.
    self = self.GetText();
    EXPECT_STREQ(self.GetText(), L"unchanged");
    const ryWString& alias = self;
    self = alias;
    EXPECT_STREQ(self.GetText(), L"unchanged");
    // The source here is a suffix inside the destination's own buffer, so source and destination
    // overlap.
    self = self.GetText() + 2;
    EXPECT_STREQ(self.GetText(), L"changed");

    ryWString nulls(L"x");
    // A null pointer of either character type empties the string.
    nulls = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(nulls.IsEmpty());
    nulls = L"x";
    nulls = static_cast<const char*>(nullptr);
    EXPECT_TRUE(nulls.IsEmpty());
}

TEST(ryWString, BufferLengthStaysInsideTheBuffer) {
    ryWString w;
    // With no storage, the length is clamped to 0 instead of 5.
    w.SetLengthAt(5);
    EXPECT_EQ(w.GetLength(), 0);

    wchar_t* buffer = w.GetBuffer(10);
    buffer[0] = L'h';
    buffer[1] = L'i';
    buffer[2] = 0;
    // After writing directly into the buffer, UpdateLength recomputes the length from the
    // terminator.
    w.UpdateLength();
    EXPECT_STREQ(w.GetText(), L"hi");

    struct Case {
        int32_t pos;
        int32_t length;
    } cases[] = {{1, 1}, {-3, 0}, {1000, 31}};
    for (const Case& c : cases) {
        w.SetLengthAt(c.pos);
        EXPECT_EQ(w.GetLength(), c.length) << c.pos;
        // SetLengthAt also writes the terminator at the new length, so {1, 1} leaves just "h".
        EXPECT_EQ(w.GetText()[c.length], L'\0');
    }
}
