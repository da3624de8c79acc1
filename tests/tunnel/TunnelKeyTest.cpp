/*
 * Tests TunnelKey's Base64 decoding and key construction against tables of inputs. The first test
 * checks what DecodeBase64 accepts and the bytes it yields. The second test runs Check on each
 * text and compares the fault and byte count. For refused texts it expects the constructor to
 * throw an ryException that names the fault without quoting the text. For accepted texts it
 * compares the stored text, the byte count and the 16 cipher bytes with DecodeBase64's own output.
 */
#include "TunnelKey.h"

#include "TunnelFixture.h"
#include "ryException.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace tunneltest;

namespace {

TEST(TunnelKey, DecodesOnlyWellFormedBase64) {
    const struct {
        const char* text;
        bool valid;
        const char* bytes;
    } cases[] = {
        {"QQ==", true, "A"},      {"QUI=", true, "AB"},  {"QUJD", true, "ABC"},
        {"QUI", true, "AB"},      {"Pz8/", true, "???"}, {"Pj4-", false, ""},
        {"", false, ""},          {"Q", false, ""},      {"QQ=", false, ""},
        {"QU=I", false, ""},      {"QQ ==", false, ""},  {"QUJD====", false, ""},
        {"QUJDRA", true, "ABCD"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so one case's decoded bytes never carry into the next.
        ryString bytes;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.valid, TunnelKey::DecodeBase64(ryString(c.text), bytes));
        // Bytes are compared only for valid inputs; what DecodeBase64 leaves in bytes on failure
        // is not checked.
        if (c.valid) {
            EXPECT_STREQ(c.bytes, bytes.GetText());
        }
    }
}

// The text the server hands out makes a key once: its first 16 bytes cipher reliable UDP,
// its text goes unchanged to TLS; anything else is refused where it is made.
TEST(TunnelKey, IsMadeOnlyFromBase64OfAtLeastSixteenBytes) {
    const std::string zeros16(16, '\0');
    const struct {
        const char* text;
        TunnelKey::Fault fault;
        int32_t byteCount;
    } cases[] = {
        {kKeyBase64, TunnelKey::Fault::kNone, 32},
        // Without its padding, as a script may pass it.
        {"q8Kf0Jw3YQnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s", TunnelKey::Fault::kNone, 32},
        {"AAAAAAAAAAAAAAAAAAAAAA==", TunnelKey::Fault::kNone, 16},
        {"AAAAAAAAAAAAAAAAAAAAAA", TunnelKey::Fault::kNone, 16},
        {"AAAAAAAAAAAAAAAAAAAA", TunnelKey::Fault::kTooShort, 15},
        {"QUJD", TunnelKey::Fault::kTooShort, 3},
        {"", TunnelKey::Fault::kNotBase64, -1},
        {"not Base64 at all, but long enough", TunnelKey::Fault::kNotBase64, -1},
        {"q8Kf0Jw3!YQnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s", TunnelKey::Fault::kNotBase64, -1},
        {"q8Kf0Jw3YQnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s=\n", TunnelKey::Fault::kNotBase64, -1},
        {"q8Kf0Jw3-QnR2mZt7vLx1c9DHeUaPbSgNi4oEyWkT5s=", TunnelKey::Fault::kNotBase64, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ryString text(c.text);
        // Starting at -1 means the table's -1 for non-Base64 text holds whether Check writes -1 or
        // writes nothing.
        int32_t byteCount = -1;
        EXPECT_EQ(c.fault, TunnelKey::Check(text, byteCount));
        EXPECT_EQ(c.byteCount, byteCount);
        if (c.fault != TunnelKey::Fault::kNone) {
            try {
                TunnelKey key(text);
                // Reached only when the constructor returned instead of throwing on a text that
                // Check refused.
                ADD_FAILURE() << "made a key";
            } catch (const ryException& e) {
                // The error names the fault, never the key.
                EXPECT_NE(std::string::npos,
                          std::string(e.GetErrorText().GetText()).find("Tunnel key"));
                // Short texts are skipped: the empty text is found in every message, and a few
                // characters could appear in one by chance.
                if (text.GetLength() > 8) {
                    EXPECT_EQ(std::string::npos,
                              std::string(e.GetErrorText().GetText()).find(c.text));
                }
            }
            continue;
        }
        const TunnelKey key(text);
        EXPECT_STREQ(c.text, key.GetText().GetText()) << "the TLS text as given";
        EXPECT_EQ(c.byteCount, key.GetByteCount());
        // A fatal assertion, so memcmp below never reads 16 cipher bytes from a key that has
        // fewer.
        ASSERT_EQ(16, key.GetCipherLength());
        ryString decoded;
        ASSERT_TRUE(TunnelKey::DecodeBase64(text, decoded));
        // Check reported kNone, so decoded holds at least 16 bytes to compare.
        EXPECT_EQ(0, memcmp(decoded.GetText(), key.GetCipherBytes(), 16)) << "the first 16 bytes";
    }
    // Zero bytes are key bytes like any other.
    const TunnelKey zeros(ryString("AAAAAAAAAAAAAAAAAAAAAA=="));
    EXPECT_EQ(0, memcmp(zeros16.data(), zeros.GetCipherBytes(), 16));
}

} // namespace
