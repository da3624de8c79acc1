/*
 * Tests ryString's byte encoders: Base64, hex, XML escaping, binary escaping, scrambling, Latin-1
 * transliteration and search keys, and UTF-8 checks. Most pair fixed tables of known answers with
 * round trips over random byte strings from RandomStrings, seeded per test. Bytes copies by
 * GetLength, so zero bytes inside a result are compared too. Decoders often write into a string
 * that held other text, showing that they replace its contents.
 */
#include "ryString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Bytes(const ryString& s) {
    // Uses GetLength rather than strlen, so embedded zero bytes and everything after them count.
    return std::string(s.GetText(), s.GetLength());
}

// Random byte strings of 0 to 200 bytes drawn from the bytes [low, high], a fixed seed per
// test so that a failure repeats.
std::vector<std::string> RandomStrings(unsigned seed, int low, int high) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(low, high);
    // 500 strings per call; each length is drawn anew from 0 to 200.
    std::vector<std::string> result(500);
    for (std::string& s : result)
        for (int n = length(generator); n > 0; --n)
            s += static_cast<char>(byte(generator));
    return result;
}

} // namespace

// The standard alphabet pads with '=' to a multiple of four characters; the URL-safe form drops
// the padding and uses '-' and '_' where the standard uses '+' and '/', e.g. one byte "a" gives
// "YQ==" or "YQ".
TEST(ryStringBase64, EncodesWithAndWithoutPadding) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* urlSafe;
    } cases[] = {
        {"", "", ""},
        {"a", "YQ==", "YQ"},
        {"ab", "YWI=", "YWI"},
        {"abc", "YWJj", "YWJj"},
        {"abcd", "YWJjZA==", "YWJjZA"},
        {"\xFB\xFF", "+/8=", "-_8"},
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    ryString s;
    for (const Case& c : cases) {
        // s is reused, so each encode must replace the previous row's text.
        s.EncodeBase64(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(s, c.standard);
        s.EncodeBase64(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), true);
        EXPECT_EQ(s, c.urlSafe);
    }
}

// Decode returns the byte count and stops at the first character outside the chosen form: "YW!j"
// stops at '!' after one byte, "YQ==YWJj" stops after the padding, a lone "Y" yields nothing, and
// "YWI" without padding yields nothing in the standard form.
TEST(ryStringBase64, DecodesBothAlphabetsAndStopsAtForeignCharacters) {
    struct Case {
        const char* text;
        bool urlSafe;
        std::string expected;
    } cases[] = {
        {"YWI", true, "ab"},
        {"YWI", false, ""},
        {"YWI=", false, "ab"},
        {"YQ==", false, "a"},
        {"YQ", true, "a"},
        {"Y", true, ""},
        {"YWJjZA", true, "abcd"},
        {"+/8=", false, "\xFB\xFF"},
        {"-_8", true, "\xFB\xFF"},
        {"-/8=", false, "\xFB\xFF"},
        {"YW!j", false, "a"},
        {"YQ==YWJj", false, "a"},
        // Eight valid characters, but the padding says five bytes: no more are written.
        {"YWJjZGVm==", false, "abcde"},
        {"", false, ""},
        {nullptr, true, ""},
    };
    for (const Case& c : cases) {
        // Starting from "previous" shows that an empty result clears the old text.
        ryString s("previous");
        EXPECT_EQ(s.DecodeBase64(c.text, c.urlSafe), static_cast<int32_t>(c.expected.size()))
            << (c.text ? c.text : "null");
        EXPECT_EQ(Bytes(s), c.expected) << (c.text ? c.text : "null");
    }
}

// Both forms must give back every byte, including lengths not divisible by three where the
// URL-safe text has no padding.
TEST(ryStringBase64, RoundTripsRandomBytes) {
    for (const std::string& bytes : RandomStrings(1, 0, 255)) {
        for (bool urlSafe : {false, true}) {
            ryString encoded;
            encoded.EncodeBase64(bytes.data(), static_cast<int32_t>(bytes.size()), urlSafe);
            ryString decoded;
            decoded.DecodeBase64(encoded.GetText(), urlSafe);
            ASSERT_EQ(Bytes(decoded), bytes) << encoded.GetText();
        }
    }
}

TEST(ryStringHex, EncodesUpperCaseAndDecodesSafely) {
    ryString s;
    // Three bytes give six upper-case digits, and the count returned is the text length.
    EXPECT_EQ(s.EncodeHex("\x00\xAB\xFF", 3), 6);
    EXPECT_EQ(s, "00ABFF");
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"00ABFF", std::string("\x00\xAB\xFF", 3)},
        {"ABC", "\xAB"},              // an odd last digit is ignored
        {"ab", std::string(1, '\0')}, // lower case is not a digit here
        {"G1", "\x01"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.DecodeHex(c.text), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(Bytes(s), c.expected) << (c.text ? c.text : "null");
    }
    for (const std::string& bytes : RandomStrings(2, 0, 255)) {
        s.EncodeHex(bytes.data(), static_cast<int32_t>(bytes.size()));
        ryString decoded;
        decoded.DecodeHex(s.GetText());
        ASSERT_EQ(Bytes(decoded), bytes);
    }
}

// AppendXmlEscaped appends after "[" and escapes the five special characters; "&#x" followed by
// hex digits and ';' is copied unchanged, while decimal references, entities and anything
// unterminated get their '&' escaped. Bytes above 0x7F pass through.
TEST(ryStringXml, EscapingKeepsHexReferences) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a&b", "a&amp;b"},
        {"<'\">", "&lt;&apos;&quot;&gt;"},
        {"&#x41;", "&#x41;"},
        {"x&#xZZ y;z", "x&amp;#xZZ y;z"},
        {"&#x<a>;", "&amp;#x&lt;a&gt;;"},
        {"&#x no end", "&amp;#x no end"},
        {"&#65;", "&amp;#65;"},
        {"&amp;", "&amp;amp;"},
        {"\xE4", "\xE4"},
    };
    for (const Case& c : cases) {
        ryString s("[");
        s.AppendXmlEscaped(c.text);
        EXPECT_EQ(Bytes(s), std::string("[") + c.expected) << c.text;
    }
    ryString self("<a>");
    // Appending the string's own text must escape the original "<a>", not the growing result.
    self.AppendXmlEscaped(self.GetText());
    EXPECT_EQ(self, "<a>&lt;a&gt;");
}

// Hex references of two digits and decimal references up to 255 are decoded, e.g. "&#65;" to 'A',
// while "&#x4;", "&#x414;" and "&#256;" stay as text; the five entities are decoded in one pass,
// so "&amp;lt;" becomes "&lt;".
TEST(ryStringXml, UnescapingDecodesReferencesItKnows) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"&#x41;&#x6a;", "Aj"}, {"&#x4;", "&#x4;"},
        {"&#x414;", "&#x414;"}, {"&#65;&#9;&#255;", "A\t\xFF"},
        {"&#1234;", "&#1234;"}, {"&#256;", "&#256;"},
        {"&#;", "&#;"},         {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&amp;lt;", "&lt;"},   {"&nbsp; & a&", "&nbsp; & a&"},
        {"&#6", "&#6"},         {"&#x4", "&#x4"},
        {"&am", "&am"},
    };
    for (const Case& c : cases) {
        ryString s(c.text);
        s.UnescapeXml();
        EXPECT_EQ(Bytes(s), c.expected) << c.text;
    }
}

TEST(ryStringXml, RoundTripsRandomText) {
    // Without '#' no input can contain a character reference, which escaping copies as it is.
    std::mt19937 generator(3);
    const char special[] = "&;<>\"'x0";
    // Bytes from 1 up, since the text is passed as a C string and a zero would end it early.
    for (std::string text : RandomStrings(3, 1, 255)) {
        for (char& c : text) {
            if (c == '#')
                c = '%';
            // About one character in three is replaced by a special one; sizeof special - 1 leaves
            // out the terminating zero.
            if (generator() % 3 == 0)
                c = special[generator() % (sizeof special - 1)];
        }
        ryString s;
        s.AppendXmlEscaped(text.c_str());
        s.UnescapeXml();
        ASSERT_EQ(Bytes(s), text);
    }
}

// Each escaped byte becomes 0x01 followed by a code byte; the first row shows seven bytes with
// codes 1 to 7, and ';' gets code 8 only when escapeSemicolon is set.
TEST(ryStringBinary, EscapesTheTableBytes) {
    struct Case {
        std::string bytes;
        bool escapeSemicolon;
        std::string expected;
    } cases[] = {
        {std::string("\0\x01'\t\r\n\x1A", 7), false,
         "\x01\x01\x01\x02\x01\x03\x01\x04\x01\x05\x01\x06\x01\x07"},
        {"a;b", false, "a;b"},
        {"a;b", true,
         "a\x01\x08"
         "b"},
        {"plain", true, "plain"},
    };
    ryString s;
    for (const Case& c : cases) {
        s.EscapeBinary(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.escapeSemicolon);
        EXPECT_EQ(Bytes(s), c.expected);
        ryString back;
        back.UnescapeBinary(s.GetText());
        EXPECT_EQ(Bytes(back), c.bytes);
    }
    // An unknown code (9) and a trailing lone 0x01 are both dropped, leaving "ab".
    s.UnescapeBinary("a\x01\x09"
                     "b\x01");
    EXPECT_EQ(s, "ab");
    // A null text leaves the string empty.
    s.UnescapeBinary(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(ryStringBinary, RoundTripsRandomBytes) {
    for (const std::string& bytes : RandomStrings(4, 0, 255)) {
        for (bool escapeSemicolon : {false, true}) {
            ryString escaped;
            escaped.EscapeBinary(bytes.data(), static_cast<int32_t>(bytes.size()), escapeSemicolon);
            // strlen equal to GetLength means the escaped text holds no zero byte, so it can be
            // handed on as a C string.
            ASSERT_EQ(strlen(escaped.GetText()), static_cast<size_t>(escaped.GetLength()));
            ryString back;
            back.UnescapeBinary(escaped.GetText());
            ASSERT_EQ(Bytes(back), bytes);
        }
    }
}

// The result is '#' plus 40 characters for each started 16-byte block: empty gives 1, 1 to 16
// bytes give 41, 17 bytes give 81.
TEST(ryStringScramble, ShapeOfScrambledTexts) {
    struct Case {
        std::string text;
        int32_t length;
    } cases[] = {{"", 1}, {"1", 41}, {std::string(16, 'p'), 41}, {std::string(17, 'p'), 81}};
    for (const Case& c : cases) {
        for (bool variant : {false, true}) {
            ryString s(c.text.c_str());
            s.Scramble(variant);
            EXPECT_EQ(s.GetLength(), c.length);
            EXPECT_EQ(s.CharAt(0), '#');
            EXPECT_TRUE(s.IsScrambled());
        }
    }
    ryString once("1234");
    once.Scramble(true);
    ryString twice(once);
    twice.Scramble(true);
    // Scrambling text that already looks scrambled leaves it unchanged.
    EXPECT_EQ(twice, once);
}

// IsScrambled needs '#' first and then a whole number of 40-character blocks; text that fails this
// is left as it is by Unscramble.
TEST(ryStringScramble, IsScrambledNeedsHashAndWholeBlocks) {
    struct Case {
        std::string text;
        bool scrambled;
    } cases[] = {
        {"#", true},
        {"#" + std::string(40, 'a'), true},
        {"#" + std::string(80, 'a'), true},
        {"#" + std::string(39, 'a'), false},
        {"#" + std::string(41, 'a'), false},
        {"a" + std::string(40, 'a'), false},
        {"", false},
    };
    for (const Case& c : cases) {
        ryString s(c.text.c_str());
        EXPECT_EQ(s.IsScrambled(), c.scrambled) << c.text;
        s.Unscramble();
        if (!c.scrambled) {
            EXPECT_EQ(Bytes(s), c.text);
        }
    }
}

TEST(ryStringScramble, RoundTripsWithBothVariants) {
    int sameTexts = 0;
    for (const std::string& text : RandomStrings(5, 1, 255)) {
        ryString input(text.c_str());
        if (input.IsScrambled())
            continue; // already looks scrambled, so Scramble leaves it alone
        for (bool variant : {false, true}) {
            ryString s(input);
            s.Scramble(variant);
            // The true variant must never use '.' or '+' and the false variant never '-' or '_'.
            const char* foreign = variant ? ".+" : "-_";
            ASSERT_FALSE(s.ContainsAnyOf(foreign)) << s.GetText();
            ryString again(input);
            again.Scramble(variant);
            // Counts non-empty inputs whose two scrambles match; repeated scrambling of the same
            // input must give different texts.
            sameTexts += !input.IsEmpty() && again == s;
            s.Unscramble();
            ASSERT_EQ(Bytes(s), text);
        }
    }
    // Rows are chosen at random, so the same input gives different texts.
    EXPECT_EQ(sameTexts, 0);
}

TEST(ryStringScramble, UnscrambleSurvivesArbitraryText) {
    for (std::string text : RandomStrings(6, 1, 255)) {
        // Cuts each text to whole 40-character blocks so that, with '#' in front, it passes
        // IsScrambled.
        text.resize(text.size() / 40 * 40);
        ryString s(("#" + text).c_str());
        ASSERT_TRUE(s.IsScrambled());
        s.Unscramble();
        // Arbitrary text must still unscramble to at most 16 bytes per block.
        ASSERT_LE(s.GetLength(), static_cast<int32_t>(text.size() / 40 * 16));
    }
}

// Known answers: every PIN saved in a configuration file and every checksum text depends on
// the scrambler's alphabets, nibble permutation and key, so these texts must keep reading
// the same. Each row of an alphabet decodes alike; the texts use all four rows and the
// characters in which the two alphabets differ.
TEST(ryStringScramble, UnscrambleReadsKnownTexts) {
    struct Case {
        const char* text;
        const char* plain;
    } cases[] = {
        // PIN variant.
        {"#uT5nvy_1H6MLAUQ9vyMqvoxpeY7L2a-pO6C9OYMi", "1234"},
        {"#_aC1gt0pva-E_X0jHyKmeXl--6xhHf3pS6-LPDki", "Kasse-7 PIN 4711"},
        // The first text with the checksum variant's characters in place of the PIN ones.
        {"#uT5nvy+1H6MLAUQ9vyMqvoxpeY7L2a.pO6C9OYMi", "1234"},
        // Checksum variant, two blocks.
        {"#u.5jHt+pvyMh4U7jFyxhv++GORzNVf.pOTlLPRM+eD5jHtK9u6JE4RkjF8KhHt.1ARkqVfzEIfJj+RK1",
         "AAAAAAAAAAAAAAAAAAAAAA=="},
        {"#.D3G4yzmuX+EI.rmHDQEed.qVRMqS8KN4ozm+Y71", "Gr\xFC\xDF"},
    };
    for (const Case& c : cases) {
        ryString s(c.text);
        s.Unscramble();
        EXPECT_EQ(Bytes(s), c.plain) << c.text;
    }
}

namespace {

constexpr char kPinAlphabet[] = "uSHIFbAVe2vPgO4W8YURa-ody6XDfTtZ0KCxkB5lrMQ37zJ_hiE1wsmjN9pGLnqc";
constexpr char kChecksumAlphabet[] =
    "uSHIFbAVe2vPgO4W8YURa.ody6XDfTtZ0KCxkB5lrMQ37zJ+hiE1wsmjN9pGLnqc";

// The nibble each character after the "#" stands for in the given alphabet ('?' for a
// character the alphabet lacks); "." in the pattern accepts any nibble.
::testing::AssertionResult NibblesMatch(const ryString& text, const char* alphabet,
                                        const std::string& pattern) {
    std::string nibbles;
    // Starts at 1 to skip the '#'; the position modulo 16 gives the nibble, so every 16-character
    // row of an alphabet maps to the same nibbles.
    for (int32_t i = 1; i < text.GetLength(); ++i) {
        const char* found = strchr(alphabet, text.CharAt(i));
        nibbles += found ? "0123456789ABCDEF"[(found - alphabet) % 16] : '?';
    }
    // The lengths must match before '.' positions are allowed to accept any nibble.
    bool same = nibbles.size() == pattern.size();
    for (size_t i = 0; same && i < pattern.size(); ++i)
        same = pattern[i] == '.' || pattern[i] == nibbles[i];
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text.GetText() << " reads " << nibbles;
}

} // namespace

TEST(ryStringScramble, ScrambleWritesKnownNibbles) {
    // A full block of 16 bytes leaves three filler bytes, which count up from the time of
    // day; after the permutation and the rotation they land in the nibbles marked ".".
    struct Case {
        bool variant;
        const char* alphabet;
        const char* plain;
        const char* nibbles;
    } cases[] = {
        {true, kPinAlphabet, "Kasse-7 PIN 4711", "F42..E..A452FA0728168....9....BA195CBB41"},
        {false, kChecksumAlphabet, "q83vEjRWeJq83vEj", "F36..C..AC62F4A1AEB6E....7....5AF9AA3B7F"},
    };
    for (const Case& c : cases) {
        // Rows are chosen at random: repeated, every row and both differing characters of
        // the alphabets turn up.
        for (int round = 0; round < 32; ++round) {
            // Each round builds a fresh string, since scrambled text would be left alone by a
            // second Scramble.
            ryString s(c.plain);
            s.Scramble(c.variant);
            ASSERT_TRUE(NibblesMatch(s, c.alphabet, c.nibbles)) << "variant " << c.variant;
        }
    }
}

// Upper and lower umlauts become two letters and the sharp s becomes "ss"; other accented letters
// such as 0xE9 are kept.
TEST(ryStringLatin1, TransliterateUmlauts) {
    ryString s("\xC4\xD6\xDC\xDF\xE4\xF6\xFC \xE9x");
    s.TransliterateUmlauts();
    EXPECT_EQ(s, "AeOeUessaeoeue \xE9x");
}

// Keys are upper case with spelling variants merged: "M\xFCller" and "Mueller" both give MULER
// (umlaut or "ue" to U, double L to one), "Schmidt" and "Schmid" both give SKHMID, P becomes B, V
// becomes F and J becomes I; whitespace runs collapse to one space.
TEST(ryStringLatin1, SearchKeysMatchSpellingVariants) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"M\xFCller", "MULER"}, {"Mueller", "MULER"}, {"Schmidt", "SKHMID"}, {"Schmid", "SKHMID"},
        {"K\xF6nig", "KONIG"},  {"Koenig", "KONIG"},  {"Peter", "BEDER"},    {"Jens", "IENS"},
        {"Vogel", "FOGEL"},     {"a  \tb", "A B"},    {"\xC9mile", "EMILE"}, {"x\xF7y\xFF", "X/Y"},
        {"Haase", "HASE"},      {"Meier", "MEIER"},   {"\xE7\xC7", "K"},     {"", ""},
    };
    for (const Case& c : cases) {
        ryString s(c.name);
        s.ToSearchKey();
        EXPECT_EQ(s, c.key) << c.name;
    }
}

// Ratings: 0 for empty or pure ASCII text, 1 for valid multi-byte UTF-8 (including six-byte
// forms), 2 for a cut-off sequence, a stray continuation byte, 0xFE, 0xFF or Latin-1 text.
TEST(ryStringUtf8, CheckUtf8RatesTexts) {
    struct Case {
        const char* text;
        int rating;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"\xC3\xA4", 1},
        {"a\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 1},
        {"\xC3", 2},
        {"\xC3"
         "A",
         2},
        {"\xE2\x82", 2},
        {"\x80", 2},
        {"\xFE", 2},
        {"\xFF", 2},
        {"M\xFCller", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ryString(c.text).CheckUtf8(), c.rating) << c.text;
    // Text built from a wide string rates as UTF-8.
    EXPECT_EQ(ryString(L"\x20AC").CheckUtf8(), 1);
}

// A trailing incomplete sequence or stray continuation byte moves into rest, replacing its old
// text, and the count returned is its length; DropIncompleteUtf8 keeps the same part and discards
// the tail.
TEST(ryStringUtf8, SplitIncompleteTailIntoRest) {
    struct Case {
        const char* text;
        const char* kept;
        const char* rest;
    } cases[] = {
        {"ab\xE2\x82", "ab", "\xE2\x82"},
        {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC", ""},
        {"ab", "ab", ""},
        {"ab\x82", "ab", "\x82"},
        {"\xC3", "", "\xC3"},
        {"\xC3\xA4\xC3", "\xC3\xA4", "\xC3"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        ryString s(c.text);
        ryString rest("previous");
        EXPECT_EQ(s.SplitIncompleteUtf8(rest), static_cast<int32_t>(strlen(c.rest)));
        EXPECT_EQ(Bytes(s), c.kept);
        EXPECT_EQ(Bytes(rest), c.rest);
        ryString dropped(c.text);
        dropped.DropIncompleteUtf8();
        EXPECT_EQ(Bytes(dropped), c.kept);
    }
}
