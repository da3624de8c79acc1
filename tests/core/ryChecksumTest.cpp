/*
 * Checks ryChecksum as an XOR fold of input bytes into a fixed-size buffer, 16 bytes unless the
 * constructor says otherwise. The fold keeps its position across Add calls, and the tests compare
 * it against the slow Fold here. Also covered: whole files of many sizes, Base64 and scrambled
 * output, and a missing file.
 */
#include "ryChecksum.h"

#include "ryException.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string Bytes(const ryChecksum& sum) {
    return std::string(sum.GetText(), size_t(sum.GetLength()));
}

// The fold computed the slow way.
std::string Fold(const std::string& input, size_t size) {
    // Byte i is XORed into position i % size; with 17 bytes and size 16, byte 16 lands on position
    // 0 again.
    std::string sum(size, '\0');
    for (size_t i = 0; i < input.size(); ++i)
        sum[i % size] = char(sum[i % size] ^ input[i]);
    return sum;
}

std::string Pattern(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i)
        text[i] = char((i * 7 + i / 251) & 0xFF);
    return text;
}

} // namespace

TEST(ryChecksumTest, FoldWrapsAroundAndKeepsThePositionBetweenCalls) {
    std::string input = Pattern(17);
    ryChecksum whole;
    whole.Add(input.data(), 17);
    EXPECT_EQ(Bytes(whole), Fold(input, 16));
    // Confirms the wrap: position 0 holds byte 0 XOR byte 16.
    EXPECT_EQ(Bytes(whole)[0], char(input[0] ^ input[16]));

    ryChecksum pieces;
    pieces.Add(input.data(), 2);
    // An empty Add contributes nothing and leaves the position unchanged.
    pieces.Add(ryString(""));
    pieces.Add(input.data() + 2, 1);
    pieces.Add(input.data() + 3, 14);
    EXPECT_EQ(Bytes(pieces), Bytes(whole));

    ryChecksum small(3);
    small.Add(ryString("abcd"));
    // "abcd" into 3 bytes: 'd' wraps onto position 0 with 'a'.
    EXPECT_EQ(Bytes(small), Fold("abcd", 3));
    small.Reset();
    small.Add(ryString("x"));
    // Reset clears both the bytes and the position, so 'x' lands at 0 again.
    EXPECT_EQ(Bytes(small), std::string("x\0\0", 3));
}

TEST(ryChecksumTest, Base64AndScrambledTexts) {
    ryChecksum sum;
    ryString text;
    sum.GetBase64(text);
    EXPECT_STREQ(text.GetText(), "AAAAAAAAAAAAAAAAAAAAAA==");

    // Bytes 0xFB 0xFF encode to "+/8", covering both of Base64's non-alphanumeric characters.
    sum.Add(ryString("\xfb\xff"));
    sum.GetBase64(text);
    EXPECT_STREQ(text.GetText(), "+/8AAAAAAAAAAAAAAAAAAA==");
    ryString scrambled;
    sum.GetScrambled(scrambled);
    EXPECT_TRUE(scrambled.IsScrambled());
    scrambled.Unscramble();
    EXPECT_STREQ(scrambled.GetText(), text.GetText());
}

TEST(ryChecksumTest, AddFileFoldsTheWholeFileInBlocks) {
    char pattern[] = "/tmp/rysum-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    // Sizes include an empty file and straddle 1024 and 65536, so a file read in several pieces
    // must fold exactly like one buffer.
    for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 5000, 65536, 65536 * 2 + 21}) {
        SCOPED_TRACE(size);
        std::string content = Pattern(size);
        std::string path = dir + "/f";
        std::ofstream(path, std::ios::binary) << content;
        ryChecksum sum;
        sum.AddFile(path.c_str());
        EXPECT_EQ(Bytes(sum), Fold(content, 16));
    }
    ryChecksum sum;
    try {
        sum.AddFile((dir + "/missing").c_str());
        ADD_FAILURE() << "no exception";
    } catch (const ryException& e) {
        EXPECT_EQ(e.GetCode(), 2);
        EXPECT_EQ(std::string(e.GetWhere().GetText()), "ryFile:Open open(" + dir + "/missing)");
    }
    // The failed AddFile left the sum all zero.
    EXPECT_EQ(Bytes(sum), std::string(16, '\0'));
    std::filesystem::remove_all(dir);
}
