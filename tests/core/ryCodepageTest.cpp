/*
 * Tests the shared ryCodepage instance. It checks selection by name and rejection of unknown
 * names, and conversion to and from UTF-8 for utf8, latin1 and cp437. It also checks round trips
 * of every byte through ryWString and the handling of malformed UTF-8. Every test selects a code
 * page first, because the setting lives in the single instance and carries over between tests.
 * RoundTrip follows the path code page, UTF-8, wide text, UTF-8, code page, and returns each stage
 * so a failure shows where a byte was lost.
 */
#include "ryCodepage.h"

#include "ryException.h"
#include "ryWString.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Bytes(const ryString& s) {
    return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

ryCodepage& Codepage(const char* name) {
    ryCodepage* codepage = ryCodepage::GetInstance();
    codepage->SetCodepage(name);
    return *codepage;
}

// The byte text through every step the dialogs use: code page, UTF-8, wide, UTF-8, code page.
struct Trip {
    std::string utf8;
    std::wstring wide;
    std::string back;
};

Trip RoundTrip(const ryCodepage& codepage, const std::string& bytes) {
    Trip trip;
    trip.utf8 = Bytes(codepage.ToUtf8(bytes.c_str()));
    ryWString wide(trip.utf8.c_str());
    trip.wide.assign(wide.GetText(), static_cast<size_t>(wide.GetLength()));
    // ryString built from wide text gives UTF-8 again, which FromUtf8 takes back to the code page.
    trip.back = Bytes(codepage.FromUtf8(ryString(wide.GetText()).GetText()));
    return trip;
}

} // namespace

TEST(ryCodepage, SelectsByNameInAnyCase) {
    struct Case {
        const char* name;
        int codepage;
    } cases[] = {{"utf8", ryCodepage::kUtf8},         {"UTF-8", ryCodepage::kUtf8},
                 {"LATIN1", ryCodepage::kLatin1},     {"iso-8859-1", ryCodepage::kLatin1},
                 {"ISO_8859_1", ryCodepage::kLatin1}, {"cp437", ryCodepage::kCp437},
                 {"cp-437", ryCodepage::kCp437},      {"Cp_437", ryCodepage::kCp437}};
    for (const Case& c : cases)
        EXPECT_EQ(Codepage(c.name).GetCodepage(), c.codepage) << c.name;
    EXPECT_EQ(ryCodepage::GetInstance(), ryCodepage::GetInstance());
}

TEST(ryCodepage, RejectsUnknownNamesAndKeepsTheCodepage) {
    // A trailing space, "latin-1", the empty name and null are all unknown. Each resets to cp437
    // first, so the check after the throw shows the failed call changed nothing.
    for (const char* name : {"koi8-r", "", "latin-1", "utf8 ", static_cast<const char*>(nullptr)}) {
        ryCodepage& codepage = Codepage("cp437");
        try {
            codepage.SetCodepage(name);
            ADD_FAILURE() << name;
        } catch (const ryException& e) {
            EXPECT_EQ(e.GetCode(), -1);
            EXPECT_STREQ(e.GetErrorText().GetText(), "Codepage not supported!");
            EXPECT_STREQ(e.GetWhere().GetText(), "ryCodepage::SetCodepage( const char * )");
        }
        EXPECT_EQ(codepage.GetCodepage(), ryCodepage::kCp437);
    }
}

TEST(ryCodepage, ConvertsToAndFromUtf8) {
    struct Case {
        const char* codepage;
        const char* text;
        std::string utf8;
    } toUtf8[] = {
        {"latin1",
         "Gr\xFC\xDF"
         "e \xE4",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xC3\xA4"},
        {"cp437", "\x01", "\xE2\x98\xBA"},
        {"cp437", "\x1F\x7F", "\xE2\x96\xBC\xE2\x8C\x82"},
        {"cp437", "a\x84\xE1", "a\xC3\xA4\xC3\x9F"},
        {"utf8", "\xE9\xC3\xA4", "\xE9\xC3\xA4"},
        {"latin1", "", ""},
    };
    for (const Case& c : toUtf8) {
        ryCodepage& codepage = Codepage(c.codepage);
        EXPECT_EQ(Bytes(codepage.ToUtf8(c.text)), c.utf8) << c.codepage << " " << c.text;
        // Prefilled, so the overload writing into out is seen to replace its text rather than
        // append to it.
        ryString out("stale");
        codepage.ToUtf8(c.text, out);
        EXPECT_EQ(Bytes(out), c.utf8);
    }

    // For cp437, Greek alpha becomes 0xE0, while the euro sign, which has no byte there, becomes
    // '?'.
    Case fromUtf8[] = {
        {"latin1", "\xC3\xA4", "\xE4"},
        {"cp437", "\xE2\x98\xBA", "\x01"},
        {"cp437", "a\tb\n", "a?b?"},
        {"cp437", "\x1F\x7F", "\x1F?"},
        {"cp437", "\xCE\xB1\xE2\x82\xAC", "\xE0?"},
        {"utf8", "\xE9\xC3\xA4", "\xE9\xC3\xA4"},
    };
    for (const Case& c : fromUtf8) {
        ryCodepage& codepage = Codepage(c.codepage);
        EXPECT_EQ(Bytes(codepage.FromUtf8(c.text)), c.utf8) << c.codepage << " " << c.text;
        ryString out("stale");
        codepage.FromUtf8(c.text, out);
        EXPECT_EQ(Bytes(out), c.utf8);
    }

    for (const char* name : {"utf8", "latin1", "cp437"}) {
        ryCodepage& codepage = Codepage(name);
        EXPECT_TRUE(codepage.ToUtf8(nullptr).IsEmpty());
        EXPECT_TRUE(codepage.FromUtf8(nullptr).IsEmpty());
        // A conversion whose text is the output itself still sees the whole input.
        ryString same("abc");
        // Input and output are the same string here, which each overload must handle without
        // reading half-written text.
        codepage.ToUtf8(same.GetText(), same);
        codepage.FromUtf8(same.GetText(), same);
        EXPECT_STREQ(same.GetText(), "abc") << name;
    }
}

TEST(ryCodepage, EveryLatin1ByteSurvivesTheWayThroughWideText) {
    ryCodepage& codepage = Codepage("latin1");
    std::string all;
    for (int b = 1; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        Trip trip = RoundTrip(codepage, byte);
        EXPECT_EQ(trip.wide, std::wstring(1, static_cast<wchar_t>(b))) << b;
        EXPECT_EQ(trip.back, byte) << b;
        all += byte;
    }
    Trip trip = RoundTrip(codepage, all);
    // Bytes 1 to 127 take one UTF-8 byte each and 128 to 255 take two: 127 + 256 = 383.
    EXPECT_EQ(trip.utf8.size(), 127u + 2u * 128u);
    EXPECT_EQ(trip.back, all);
    // The terminator ends a text, so byte 0 is never part of one.
    EXPECT_TRUE(RoundTrip(codepage, std::string(1, '\0')).back.empty());
}

TEST(ryCodepage, EveryCp437ByteSurvivesTheWayThroughWideText) {
    struct Case {
        unsigned char byte;
        wchar_t unicode;
    } samples[] = {{0x01, 0x263A}, {0x0A, 0x25D9}, {0x1F, 0x25BC}, {0x20, 0x20},
                   {0x7E, 0x7E},   {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9E, 0x20A7},
                   {0xB3, 0x2502}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
    ryCodepage& codepage = Codepage("cp437");
    for (const Case& c : samples)
        EXPECT_EQ(RoundTrip(codepage, std::string(1, static_cast<char>(c.byte))).wide,
                  std::wstring(1, c.unicode))
            << int(c.byte);

    std::string all;
    for (int b = 1; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        Trip trip = RoundTrip(codepage, byte);
        // Each byte 1 to 255 becomes exactly one wide character and comes back as itself, so the
        // mapping loses no byte.
        EXPECT_EQ(trip.wide.size(), 1u) << b;
        EXPECT_EQ(trip.back, byte) << b;
        all += byte;
    }
    EXPECT_EQ(RoundTrip(codepage, all).back, all);
}

// Each stray, overlong or invalid byte becomes its own '?', as with the four bytes of
// "\xC0\x80\xC1\xBF". A valid sequence with no byte in the code page, such as the four-byte emoji,
// becomes a single '?'. An incomplete sequence at the end differs: latin1 drops it, cp437 gives
// '?' per byte.
TEST(ryCodepage, MalformedUtf8BecomesQuestionMarks) {
    struct Case {
        std::string utf8;
        std::string latin1;
        std::string cp437;
    } cases[] = {
        {"a\xE9"
         "b",
         "a?b", "a?b"},
        {"\x80", "?", "?"},
        {"\xC3\x28", "?(", "?("},
        {"\xC0\x80\xC1\xBF", "????", "????"},
        {"\xE0\x80\xAF", "???", "???"},
        {"\xFE\xFF", "??", "??"},
        {"\xE2\x82\xAC", "?", "?"},
        {"\xF0\x9F\x98\x80x", "?x", "?x"},
        {"\xC3\xA4\xC3", "\xE4", "\x84?"},
        {"ab\xE2\x82", "ab", "ab??"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(Codepage("latin1").FromUtf8(c.utf8.c_str())), c.latin1) << c.utf8;
        EXPECT_EQ(Bytes(Codepage("cp437").FromUtf8(c.utf8.c_str())), c.cp437) << c.utf8;
    }
}
