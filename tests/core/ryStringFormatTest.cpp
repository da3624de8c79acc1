/*
 * Tests ryString's printf-style engine and the formatters built on it: durations, locale-grouped
 * numbers, decimals and sizes, byte dumps, dates, environment-variable expansion and whole-file
 * reads. Fmt calls FormatV through a va_list, so nonstandard conversions pass the compiler, and
 * starts from old text to show it is replaced. Fixtures reset the locale language to "en" around
 * each test, set and remove the test's environment variables, or create a temporary directory
 * holding a single data file and remove it afterwards.
 */
#include "ryString.h"
#include "ryStringLocale.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls the engine without the compiler's printf checks, which do not know "%S", "q" or "Z".
ryString Fmt(const char* fmt, ...) {
    ryString result("previous");
    va_list args;
    va_start(args, fmt);
    // With false as the third argument the result replaces "previous", as every expected value
    // shows.
    result.FormatV(fmt, args, false);
    va_end(args);
    return result;
}

std::string Bytes(const ryString& s) {
    return std::string(s.GetText(), s.GetLength());
}

// Number and date tests select a language; every test starts and ends with the defaults.
class ryStringLocaleFormat : public ::testing::Test {
protected:
    // Both SetUp and TearDown reset to "en", so a test that switches to "de" and fails midway
    // cannot affect the next.
    void SetUp() override { ryStringLocale::GetInstance()->SetLanguage("en"); }
    void TearDown() override { ryStringLocale::GetInstance()->SetLanguage("en"); }
};

class ryStringEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RYTEST_HOME", "/u", 1);
        // NEST refers to HOME to test nested expansion, SELF refers to itself to test the depth
        // limit, and NOPE is removed to test an undefined name.
        setenv("RYTEST_NEST", "$RYTEST_HOME/n", 1);
        setenv("RYTEST_SELF", "x$RYTEST_SELF", 1);
        unsetenv("RYTEST_NOPE");
    }
    void TearDown() override {
        for (const char* name : {"RYTEST_HOME", "RYTEST_NEST", "RYTEST_SELF"})
            unsetenv(name);
    }
};

class ryStringFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rystring-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override {
        // Only data.bin is removed, so rmdir succeeds only when a test created no other file.
        std::remove((mDir + "/data.bin").c_str());
        rmdir(mDir.c_str());
    }
    std::string Write(const std::string& bytes) {
        std::string path = mDir + "/data.bin";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string mDir;
};

} // namespace

// Rows of note: "%hd" truncates 70000 to 4464 and "%u" shows -1 as 4294967295; "q" acts like "ll"
// and "Z" like "z"; "%S" XML-escapes; null texts give "(null)" and a null pointer "(nil)"; an
// unknown "%y" is copied and consumes no argument, so 5 reaches the "%d".
TEST(ryStringFormat, ConversionsFollowPrintf) {
    struct Case {
        ryString actual;
        const char* expected;
    } cases[] = {
        {Fmt("%d|%i", 42, -7), "42|-7"},
        {Fmt("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), "   42|42   |00042|+42| 42"},
        {Fmt("%x %X %#o %u", 255, 255, 8, -1), "ff FF 010 4294967295"},
        {Fmt("%*d|%*d|%.3d|%.*d", 5, 42, -5, 42, 7, 2, 3), "   42|42   |007|03"},
        {Fmt("%hd %hu", 70000, 65537), "4464 1"},
        {Fmt("%ld %lu", LONG_MAX, ULONG_MAX), "9223372036854775807 18446744073709551615"},
        {Fmt("%lld %qd", LLONG_MIN, 1LL << 40), "-9223372036854775808 1099511627776"},
        {Fmt("%Zu %zu %Zd", SIZE_MAX, static_cast<size_t>(7), static_cast<size_t>(-1)),
         "18446744073709551615 7 -1"},
        {Fmt("%.2f %e %g %G", 3.14159, 1234.5, 0.0001, 1e20), "3.14 1.234500e+03 0.0001 1E+20"},
        {Fmt("%Lf %qf", 1.5L, 2.5L), "1.500000 2.500000"},
        {Fmt("%c%c%%", 'o', 'k'), "ok%"},
        {Fmt("%s|%5s|%-5s|%.1s", "ab", "ab", "ab", "ab"), "ab|   ab|ab   |a"},
        {Fmt("%s %S", static_cast<char*>(nullptr), static_cast<char*>(nullptr)), "(null) (null)"},
        {Fmt("<%S>", "a<b>&\"c'"), "<a&lt;b&gt;&amp;&quot;c&apos;>"},
        {Fmt("%p", static_cast<void*>(nullptr)), "(nil)"},
        {Fmt("a%yb %d", 5), "a%yb 5"},
        {Fmt("50%"), "50%"},
        {Fmt(""), ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Bytes(cases[i].actual), cases[i].expected) << "case " << i;
}

TEST(ryStringFormat, LongResultsAndWideFieldsAreComplete) {
    // "%.300f" of 1e300 gives 301 integer digits, the point and 300 decimals, 602 characters.
    EXPECT_EQ(Fmt("%300d", 1).GetLength(), 300);
    ryString huge = Fmt("%.300f", 1e300);
    EXPECT_EQ(huge.GetLength(), 602);
    EXPECT_EQ(huge.CharAt(0), '1');
    // A field width beyond all reason is clamped instead of asking for gigabytes.
    EXPECT_EQ(Fmt("%2147483647d", 1).GetLength(), 4096);
    EXPECT_EQ(Fmt("%*s", INT_MIN, "x").GetLength(), 4096);

    std::string text(10000, 'q');
    EXPECT_EQ(Bytes(Fmt("<%s>", text.c_str())), "<" + text + ">");
}

TEST(ryStringFormat, PrecisionBoundsTheReadOfAnUnterminatedText) {
    const char bytes[3] = {'a', 'b', 'c'};
    // With a precision no larger than the array, the text need not be terminated: only that many
    // bytes are read.
    EXPECT_EQ(Fmt("%.2s", bytes), "ab");
    EXPECT_EQ(Fmt("%.3s|", bytes), "abc|");
}

TEST(ryStringFormat, CountConversionStoresTheLength) {
    int length = 0;
    short shortLength = 0;
    ryString s("xy");
    // "%n" stores the length of the whole string so far, including the existing "xy": 2 + 3 = 5,
    // then 6 after "-"; it adds no text itself.
    s.AppendFormat("abc%n-%hn", &length, &shortLength);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(shortLength, 6);
    EXPECT_EQ(s, "xyabc-");
}

TEST(ryStringFormat, FormatReplacesAndAppendFormatAppends) {
    ryString s("old");
    EXPECT_EQ(s.Format("%d", 12), 2);
    EXPECT_EQ(s, "12");
    // Both return the resulting total length, so AppendFormat gives 4, not the 2 characters it
    // added.
    EXPECT_EQ(s.AppendFormat("-%s", "x"), 4);
    EXPECT_EQ(s, "12-x");
}

// Units start at the largest nonzero one and every smaller one follows, each carrying the sign,
// e.g. 90061 = 86400 + 3600 + 60 + 1 gives "1d 1h 1m 1s"; milliseconds are padded to three digits.
TEST(ryStringFormat, Durations) {
    struct Case {
        int seconds;
        const char* expected;
    } cases[] = {
        {0, "0s"},
        {59, "59s"},
        {-59, "-59s"},
        {60, "1m 0s"},
        {-61, "-1m -1s"},
        {3599, "59m 59s"},
        {3600, "1h 0m 0s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 0h 0m 0s"},
        {90061, "1d 1h 1m 1s"},
        {-90061, "-1d -1h -1m -1s"},
    };
    for (const Case& c : cases) {
        ryString s;
        s.FormatDuration(c.seconds);
        EXPECT_EQ(s, c.expected) << c.seconds;
    }
    struct MsCase {
        int ms;
        const char* expected;
    } msCases[] = {{1500, "1s 500ms"}, {5, "0s 005ms"}, {61001, "1m 1s 001ms"}};
    for (const MsCase& c : msCases) {
        ryString s;
        s.FormatDurationMs(c.ms);
        EXPECT_EQ(s, c.expected) << c.ms;
    }
}

// English groups thousands with commas, German with dots; LLONG_MIN is shown in full.
TEST_F(ryStringLocaleFormat, GroupedNumbersFollowTheLocale) {
    struct Case {
        long long value;
        const char* english;
        const char* german;
    } cases[] = {
        {0, "0", "0"},
        {-123, "-123", "-123"},
        {1234, "1,234", "1.234"},
        {1234567, "1,234,567", "1.234.567"},
        {-1234567, "-1,234,567", "-1.234.567"},
        {LLONG_MIN, "-9,223,372,036,854,775,808", "-9.223.372.036.854.775.808"},
    };
    ryString s;
    for (const Case& c : cases) {
        ryStringLocale::GetInstance()->SetLanguage("en");
        s.FormatNumber(c.value);
        EXPECT_EQ(s, c.english);
        ryStringLocale::GetInstance()->SetLanguage("de");
        s.FormatNumber(c.value);
        EXPECT_EQ(s, c.german);
    }
}

TEST_F(ryStringLocaleFormat, DecimalsAndSizes) {
    ryString s;
    s.FormatDecimal(-1234567.891, 1);
    EXPECT_EQ(s, "-1,234,567.9");
    // The third argument is a minimum width filled with spaces on the left; a longer text such as
    // "12,345.5" is not cut, and negative decimals mean none.
    s.FormatDecimal(1.5, 1, 6);
    EXPECT_EQ(s, "   1.5");
    s.FormatDecimal(12345.5, 1, 3);
    EXPECT_EQ(s, "12,345.5");
    s.FormatDecimal(2.0, -3);
    EXPECT_EQ(s, "2");

    ryStringLocale::GetInstance()->SetLanguage("de");
    s.FormatDecimal(1234.5, 2);
    EXPECT_EQ(s, "1.234,50");
    // The plain form keeps the locale's decimal separator but drops grouping.
    s.FormatDecimalPlain(1234.5, 2);
    EXPECT_EQ(s, "1234,50");
    ryStringLocale::GetInstance()->SetLanguage("en");

    struct Case {
        long long bytes;
        const char* expected;
    } cases[] = {
        {0, "0 B"},
        {1000, "1,000 B"},
        {1001, "1.0 kB"},
        {1536, "1.5 kB"},
        {1048576, "1,024.0 kB"},
        {1572864, "1.5 MB"},
        {3LL << 30, "3.0 GB"},
        {5LL << 40, "5,120.0 GB"},
    };
    // Up to 1000 bytes stay in B; past 1000 of a unit the next one is used with one decimal on a
    // base of 1024, e.g. 1536 / 1024 = 1.5 kB and 1048576 gives 1,024.0 kB; GB is the largest
    // unit, so 5 << 40 gives 5,120.0 GB.
    for (const Case& c : cases) {
        s.FormatSize(c.bytes);
        EXPECT_EQ(s, c.expected) << c.bytes;
    }
}

TEST(ryStringDump, ByteNamesAndDumps) {
    struct Case {
        unsigned char byte;
        bool named;
        const char* expected;
    } cases[] = {{0x41, false, "41"},   {0x41, true, "41-A"},  {0x00, true, "00-NUL"},
                 {0x0A, true, "0a-LF"}, {0x1F, true, "1f-US"}, {0x7F, true, "7f"},
                 {0xFF, true, "ff"},    {0x0A, false, "0a"}};
    ryString s;
    for (const Case& c : cases) {
        // Two lower-case hex digits, with the name adds "-" and the control name or the printable
        // character; 0x7F and 0xFF get no name.
        s.ByteName(c.byte, c.named);
        EXPECT_EQ(s, c.expected) << int(c.byte);
    }

    s.HexDump("A\n\xFF", 3, true);
    EXPECT_EQ(s, "41-A 0a-LF ff");
    s.HexDump("", 0, true);
    EXPECT_EQ(s, "");

    struct DumpCase {
        std::string bytes;
        const char* expected;
    } dumps[] = {
        {"ab\x01"
         "cd",
         "\"ab\" 01-SOH \"cd\""},
        {"\x01\x02", "01-SOH 02-STX"},
        {"x", "\"x\""},
        {std::string("\0y", 2), "00-NUL \"y\""},
        {"", ""},
    };
    for (const DumpCase& c : dumps) {
        // Runs of printable bytes are quoted and every other byte is shown by its name, separated
        // by spaces.
        s.Dump(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), true);
        EXPECT_EQ(s, c.expected);
    }
    s = "abc";
    // Dumping the string's own text must read the original "abc" while the result replaces it.
    s.HexDump(s.GetText(), s.GetLength(), false);
    EXPECT_EQ(s, "61 62 63");
}

TEST_F(ryStringLocaleFormat, DatesUseTheLocaleFormats) {
    const char* oldZone = getenv("TZ");
    // Copied because a later setenv may overwrite the text getenv returned.
    std::string savedZone = oldZone ? oldZone : "";
    // A fixed zone makes the expected clock times the same on any machine; EXPECT rather than
    // ASSERT keeps the restore at the end running after a failure.
    setenv("TZ", "UTC0", 1);
    tzset();

    const time_t t = 1700000000; // 14 Nov 2023 22:13:20 UTC
    ryString s;
    s.FormatTime(t);
    EXPECT_EQ(s, "22:13:20");
    s.FormatDate(t);
    EXPECT_EQ(s, "2023/14/11");
    s.FormatDateTime(t);
    EXPECT_EQ(s, "2023/14/11 22:13:20");
    ryStringLocale::GetInstance()->SetLanguage("de");
    s.FormatDate(t);
    EXPECT_EQ(s, "14.11.2023");
    s.FormatDateTime(t);
    EXPECT_EQ(s, "14.11.2023 22:13:20");
    s.FormatTime(t);
    EXPECT_EQ(s, "22:13:20");
    // Time 0 and negative times give an empty text.
    s.FormatDate(0);
    EXPECT_TRUE(s.IsEmpty());
    s.FormatDateTime(-5);
    EXPECT_TRUE(s.IsEmpty());

    if (oldZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A defined $NAME is replaced, the name ending at characters such as '/' or ';'; undefined names,
// a lone "$" and "%%" stay as they are, and NEST expands fully to "/u/n".
TEST_F(ryStringEnvTest, ExpandEnvReplacesDefinedVariables) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$RYTEST_HOME/x", "/u/x"},
        {"%RYTEST_HOME%", "/u%"},
        {"$RYTEST_HOME$RYTEST_HOME", "/u$RYTEST_HOME"},
        {"a:$RYTEST_HOME;b", "a:/u;b"},
        {"$RYTEST_NOPE/x", "$RYTEST_NOPE/x"},
        {"$RYTEST_NEST", "/u/n"},
        {"$", "$"},
        {"%%", "%%"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        ryString s(c.text);
        s.ExpandEnv();
        EXPECT_EQ(s, c.expected) << c.text;
    }
}

TEST_F(ryStringEnvTest, ExpandEnvStopsAtDepthLimit) {
    // Each value is expanded one level deeper, so a variable naming itself ends at the limit.
    ryString self("$RYTEST_SELF");
    self.ExpandEnv();
    // By default 15 levels are expanded, each adding one 'x', and the last reference is left as
    // text; starting at depth 16 expands nothing.
    EXPECT_EQ(self, (std::string(15, 'x') + "$RYTEST_SELF").c_str());

    ryString deep("$RYTEST_HOME");
    deep.ExpandEnv(16);
    EXPECT_EQ(deep, "$RYTEST_HOME");

    ryString value;
    EXPECT_TRUE(value.GetEnv("RYTEST_HOME"));
    EXPECT_EQ(value, "/u");
    // An undefined variable returns false and leaves value empty rather than keeping "/u".
    EXPECT_FALSE(value.GetEnv("RYTEST_NOPE"));
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(ryStringFileTest, ReadFileReturnsEveryByte) {
    // 13 bytes with an embedded zero and 0xFF, plus 5000 more, so a read cut at the zero or at a
    // small buffer would fail.
    std::string bytes("line\n\0binary\xFF", 13);
    bytes += std::string(5000, 'z');
    std::string path = Write(bytes);
    ryString s;
    ASSERT_TRUE(s.ReadFile(path.c_str()));
    EXPECT_EQ(Bytes(s), bytes);

    std::string windowsPath = path;
    // Replaces the last '/' with '\\' to show ryLargeString accepts that separator too.
    windowsPath[windowsPath.rfind('/')] = '\\';
    ryLargeString large;
    EXPECT_TRUE(large.ReadFile(windowsPath.c_str()));
    EXPECT_EQ(large.GetLength(), static_cast<int32_t>(bytes.size()));

    Write("");
    // An empty file still reads successfully, as an empty string.
    EXPECT_TRUE(s.ReadFile(path.c_str()));
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(ryStringFileTest, ReadFileFailsOnMissingOrUnreadablePaths) {
    ryString s("keep");
    // A failed read clears the previous "keep"; a directory, a null path and an empty path also
    // fail.
    EXPECT_FALSE(s.ReadFile((mDir + "/missing").c_str()));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_FALSE(s.ReadFile(mDir.c_str()));
    EXPECT_FALSE(s.ReadFile(nullptr));
    EXPECT_FALSE(s.ReadFile(""));
}
