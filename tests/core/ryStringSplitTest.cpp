/*
 * Checks how ryString splits text into a ryStringList, how ryStringTokenizer walks text token by
 * token, and how the ryStringLocale singleton switches formats by language. Each test runs a table
 * of cases. ToVector turns a list into a std::vector so whole results compare in one assertion.
 * AllTokens drains a tokenizer and also checks what a finished tokenizer does.
 */
#include "ryStringList.h"
#include "ryStringLocale.h"
#include "ryStringTokenizer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Copies each entry with its stored length, so the comparison is byte for byte rather than up to
// the first zero.
Tokens ToVector(const ryStringList& list) {
    Tokens result;
    for (ryString* s : list)
        result.emplace_back(s->GetText(), s->GetLength());
    return result;
}

// The token starts as "previous" so the check after the loop proves that the final, failing Next
// clears its output instead of leaving the last token. A second Next must also fail: running off
// the end is not a one-time signal.
Tokens AllTokens(ryStringTokenizer& tokenizer) {
    Tokens result;
    ryString token("previous");
    while (tokenizer.Next(token))
        result.emplace_back(token.GetText());
    EXPECT_TRUE(token.IsEmpty());
    EXPECT_FALSE(tokenizer.Next(token));
    return result;
}

} // namespace

// Empty tokens are kept between separators and after a trailing one, so "," gives two empty
// tokens, but empty text gives none. Null separators leave the text whole. Inside quotes a
// separator does not split. With stripping on, an unclosed quote runs to the end, quotes in
// mid-token stay, and a lone quote after the last comma yields an empty token.
TEST(ryStringSplit, SplitKeepsEmptyTokensAndHonoursQuotes) {
    struct Case {
        const char* text;
        const char* separators;
        char quote;
        bool stripQuotes;
        Tokens expected;
    } cases[] = {
        {"a,,b", ",", 0, false, {"a", "", "b"}},
        {"a,", ",", 0, false, {"a", ""}},
        {",", ",", 0, false, {"", ""}},
        {"", ",", 0, false, {}},
        {"abc", ",", 0, false, {"abc"}},
        {"abc", nullptr, 0, false, {"abc"}},
        {"a;b,c", ";,", 0, false, {"a", "b", "c"}},
        {"\"a,b\",c", ",", '"', false, {"\"a,b\"", "c"}},
        {"\"a,b\",c", ",", '"', true, {"a,b", "c"}},
        {"\"a,b", ",", '"', true, {"a,b"}},
        {"x\"y\"z,\"", ",", '"', true, {"x\"y\"z", ""}},
        {"'a';'b'", ";", '\'', true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        ryStringList list;
        // Split without the append flag replaces whatever the list held.
        ryString(c.text).Split(list, c.separators, c.quote, c.stripQuotes);
        EXPECT_EQ(ToVector(list), c.expected) << c.text;
    }
}

// The fifth argument, true, appends to the list. A later call without it starts the list over, so
// only "d" remains.
TEST(ryStringSplit, AppendKeepsEarlierTokens) {
    ryStringList list;
    ryString("a b").Split(list, ' ');
    ryString("c").Split(list, ' ', 0, false, true);
    EXPECT_EQ(ToVector(list), (Tokens{"a", "b", "c"}));
    ryString("d").Split(list, ' ');
    EXPECT_EQ(ToVector(list), Tokens{"d"});
}

// Unlike Split, SplitByString drops only an empty final piece: "a;b;" gives two tokens but ";a"
// keeps its leading empty one. An empty separator leaves the text whole. The case-insensitive case
// splits on both "XX" and "xx".
TEST(ryStringSplit, SplitByStringDropsOnlyAnEmptyLastPiece) {
    struct Case {
        const char* text;
        const char* separator;
        bool caseSensitive;
        Tokens expected;
    } cases[] = {
        {"a;b;", ";", true, {"a", "b"}},
        {";a", ";", true, {"", "a"}},
        {"a;;b", ";", true, {"a", "", "b"}},
        {"a--b--c", "--", true, {"a", "b", "c"}},
        {"aXXbxxc", "xx", false, {"a", "b", "c"}},
        {"aXXbxxc", "xx", true, {"aXXb", "c"}},
        {"abc", "", true, {"abc"}},
        {"", ";", true, {}},
        {";", ";", true, {""}},
    };
    for (const Case& c : cases) {
        ryStringList list;
        // The stale entry proves that SplitByString clears the list before filling it.
        list.Append(ryString("stale"));
        ryString(c.text).SplitByString(list, c.separator, c.caseSensitive);
        EXPECT_EQ(ToVector(list), c.expected) << c.text;
    }
}

// The tokenizer differs from Split: "a,b," ends with an empty token, skipEmpty removes every empty
// one, and null text yields nothing. A quoted token loses its quotes. A lone quote stays as a
// literal token. Separator 0 returns the whole text as one token.
TEST(ryStringTokenizerTest, TokensFollowSeparatorsQuotesAndSkipping) {
    struct Case {
        const char* text;
        char separator;
        char quote;
        bool skipEmpty;
        Tokens expected;
    } cases[] = {
        {"a,b", ',', 0, false, {"a", "b"}},   {"a,,b", ',', 0, false, {"a", "", "b"}},
        {"a,,b", ',', 0, true, {"a", "b"}},   {"a,b,", ',', 0, false, {"a", "b", ""}},
        {",a,b,,", ',', 0, true, {"a", "b"}}, {"", ',', 0, false, {}},
        {nullptr, ',', 0, false, {}},         {"\"x,y\",z", ',', '"', false, {"x,y", "z"}},
        {"\",x", ',', '"', false, {",x"}},    {"\",\"", ',', '"', true, {","}},
        {"\"", ',', '"', false, {"\""}},      {"a b", 0, 0, false, {"a b"}},
    };
    for (const Case& c : cases) {
        ryStringTokenizer tokenizer;
        tokenizer.SetSkipEmpty(c.skipEmpty);
        tokenizer.Init(c.text, c.separator, c.quote);
        EXPECT_EQ(AllTokens(tokenizer), c.expected) << (c.text ? c.text : "null");
    }
}

// Next on a tokenizer that was never initialised fails and still clears the token.
TEST(ryStringTokenizerTest, UnusedTokenizerYieldsNothing) {
    ryStringTokenizer tokenizer;
    ryString token("x");
    EXPECT_FALSE(tokenizer.Next(token));
    EXPECT_TRUE(token.IsEmpty());
}

// GetInstance returns the same object each time. "de" selects a comma decimal point and a
// day.month.year date. Every other language tried, including "" and null, falls back to the
// defaults below.
TEST(ryStringLocaleTest, LanguageSelectsSeparatorsAndFormats) {
    ryStringLocale* locale = ryStringLocale::GetInstance();
    EXPECT_EQ(locale, ryStringLocale::GetInstance());
    locale->SetLanguage("de");
    EXPECT_EQ(locale->GetDecimalSeparator(), ',');
    EXPECT_EQ(locale->GetThousandsSeparator(), '.');
    EXPECT_EQ(locale->GetTimeFormat(), "%H:%M:%S");
    EXPECT_EQ(locale->GetDateFormat(), "%d.%m.%Y");
    EXPECT_EQ(locale->GetDateTimeFormat(), "%d.%m.%Y %H:%M:%S");
    for (const char* other : {"en", "", static_cast<const char*>(nullptr)}) {
        // Resetting to "de" on each pass makes every fallback start from the German settings, so
        // the check sees a real switch back.
        locale->SetLanguage("de");
        locale->SetLanguage(other);
        EXPECT_EQ(locale->GetDecimalSeparator(), '.');
        EXPECT_EQ(locale->GetThousandsSeparator(), ',');
        EXPECT_EQ(locale->GetTimeFormat(), "%H:%M:%S");
        EXPECT_EQ(locale->GetDateFormat(), "%Y/%d/%m");
        EXPECT_EQ(locale->GetDateTimeFormat(), "%Y/%d/%m %H:%M:%S");
    }
}
