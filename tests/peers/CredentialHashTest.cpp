/*
 * Tests a salted credential hash. Create turns a secret into text of four dollar-separated parts:
 * scheme, iteration count, Base64 salt and Base64 hash. Verify recomputes the hash for a candidate
 * and compares. IsWellFormed rejects any text that breaks this format. The tests pass a low
 * iteration count, and a default Create is expected to use 100000.
 */
#include "CredentialHash.h"

#include "ryStringList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Few iterations keep the tests fast; the format and the checks are the same.
const int32_t kIterations = 1000;

TEST(CredentialHash, VerifiesOnlyTheSecretItWasMadeFrom) {
    struct Case {
        const char* secret;
        const char* candidate;
        bool match;
    } cases[] = {
        {"1234", "1234", true},   {"1234", "1235", false},
        {"1234", "12345", false}, {"1234", "", false},
        {"", "", true},           {"äöü", "äöü", true},
        {"1234", " 1234", false}, {"pin$with$dollars", "pin$with$dollars", true},
    };
    // Each case makes a fresh hash. Near misses must fail: an extra digit, an empty candidate or a
    // leading space. The empty secret and non-ASCII secrets verify against themselves, and a
    // secret holding the separator '$' still round-trips.
    for (const Case& c : cases) {
        ryString hash = CredentialHash::Create(c.secret, kIterations);
        EXPECT_EQ(c.match, CredentialHash::Verify(c.candidate, hash.GetText()))
            << c.secret << " / " << c.candidate;
    }
}

TEST(CredentialHash, TextFormCarriesSchemeIterationsSaltAndHash) {
    ryString first = CredentialHash::Create("1234", kIterations);
    ryString second = CredentialHash::Create("1234", kIterations);
    // Two hashes of the same secret must differ, which only the salt can cause.
    EXPECT_NE(first, second) << "every hash gets its own salt";
    ryStringList parts;
    first.Split(parts, '$');
    ASSERT_EQ(4, parts.GetCount()) << first.GetText();
    std::vector<std::string> part;
    for (const ryString* text : parts)
        part.push_back(text->GetText());
    EXPECT_EQ("pbkdf2-sha256", part[0]);
    EXPECT_EQ("1000", part[1]);
    EXPECT_EQ(24u, part[2].size()) << "Base64 of 16 bytes";
    EXPECT_EQ(44u, part[3].size()) << "Base64 of 32 bytes";
    EXPECT_TRUE(CredentialHash::IsWellFormed(first.GetText()));
    EXPECT_EQ(0, CredentialHash::Create("1234").Find("pbkdf2-sha256$100000$"));
}

TEST(CredentialHash, MalformedTextsMatchNothing) {
    std::string good = CredentialHash::Create("1234", kIterations).GetText();
    // "pbkdf2-sha256" is 13 characters, so its '$' sits at index 13. Searching from 14 finds the
    // '$' after "1000" (index 18), and the 24 characters from 19 are the salt.
    std::string salt = good.substr(good.find('$', 14) + 1, 24);
    std::string hash = good.substr(good.rfind('$') + 1);
    // Each text changes one thing in an otherwise valid hash: a wrong scheme, a count that is
    // zero, negative, not numeric or too large, a missing or empty part, a hash 4 characters short
    // or long, non-Base64 characters, or a fifth part.
    const std::string cases[] = {
        "",
        "1234",
        "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-5$" + salt + "$" + hash,
        "pbkdf2-sha256$abc$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999999$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$" + salt,
        "pbkdf2-sha256$1000$$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 40),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "AAAA",
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 20) + "!!" + hash.substr(22),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "$extra",
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(CredentialHash::IsWellFormed(text.c_str())) << text;
        EXPECT_FALSE(CredentialHash::Verify("1234", text.c_str())) << text;
    }
    // The unchanged text still verifies, so each rejection above comes from its one change alone.
    EXPECT_TRUE(CredentialHash::Verify("1234", good.c_str()));
}

} // namespace
