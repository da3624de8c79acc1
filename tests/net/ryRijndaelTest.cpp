/*
 * Checks ryRijndael in three ways: against known cipher texts, against a per-block model of its
 * ECB, CBC and CFB chaining, and against itself across its two encryption paths, the AES
 * instructions and the tables. Known answers come from a vector file in the test-data folder plus
 * a built-in list. ExpectKnownAnswer runs each one through the block calls and through one-block
 * ECB calls, with the instructions allowed and refused. ExpectInstructionsMatchTables encrypts
 * random data three ways: through the instructions, through the tables, and through an object that
 * switches path between its calls; freshly keyed objects then decrypt the result. The remaining
 * tests pin round counts, how the chain continues across calls and re-keying, the exception texts
 * of rejected calls and the state those calls leave, and Base64 keys.
 */
#include "ryRijndael.h"

#include "ryException.h"
#include "ryRijndaelAesNi.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two characters per byte from the start of the text, so "ff00" gives {0xff, 0x00}. With an
// odd length the last character is dropped, and a pair with no leading hex digit makes std::stoul
// throw.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Distinct bytes per position and seed, so that swapped or repeated blocks show.
Bytes Pattern(size_t length, int seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed) * 31 + 1);
    return bytes;
}

// One vector: the key and block lengths in bytes and three hex texts. The cipher text must be
// exactly one block long.
struct KnownAnswer {
    int32_t keyLength;
    int32_t blockLength;
    std::string key, plain, cipher;
};

std::vector<KnownAnswer> ReadVectorFile() {
    // The environment variable, when set, overrides the folder compiled in.
    const char* folder = std::getenv("MORVANA_TESTDATA");
    if (!folder)
        folder = MORVANA_TESTDATA_DIR;
    std::vector<KnownAnswer> answers;
    // A missing file gives an empty list rather than an error; the test's size check catches that.
    std::ifstream file(std::string(folder) + "/rijndael-vectors.txt");
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines and lines starting with # are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        KnownAnswer a;
        // Fields are whitespace-separated and come in the struct's order: key length, block
        // length, key, plain, cipher.
        std::istringstream(line) >> a.keyLength >> a.blockLength >> a.key >> a.plain >> a.cipher;
        answers.push_back(a);
    }
    return answers;
}

// Every key and block length from the cipher authors' vector set and the other two AES key
// lengths (a 32-byte key is the only one that takes the extra SubWord in the key schedule).
const char kAuthorsKey[] = "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe";
const char kAuthorsPlain[] = "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8";
const char kAesKey[] = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
const char kAesPlain[] = "00112233445566778899aabbccddeeff";
// The rows with the authors' texts use the leading bytes of one 32-byte key and one 32-byte plain
// text. The row with a 24-byte block stays on the table path even when the instructions are
// allowed.
const KnownAnswer kMoreAnswers[] = {
    {16, 16, kAuthorsKey, kAuthorsPlain, "3925841d02dc09fbdc118597196a0b32"},
    {24, 16, kAuthorsKey, kAuthorsPlain, "f9fb29aefc384a250340d833b87ebc00"},
    {32, 16, kAuthorsKey, kAuthorsPlain, "1a6e6c2c662e7da6501ffb62bc9e93f3"},
    {24, 24, kAuthorsKey, kAuthorsPlain, "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
    {32, 32, kAuthorsKey, kAuthorsPlain,
     "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
    {24, 16, kAesKey, kAesPlain, "dd27950c3f53647dd30b3af6b202a354"},
    {32, 16, kAesKey, kAesPlain, "8e5643e4b6d455e6e406498aa8c135b1"},
};

// aes: whether the object may use the AES instructions.
void ExpectKnownAnswer(const KnownAnswer& a, bool aes) {
    SCOPED_TRACE(testing::Message() << "key " << a.keyLength << " block " << a.blockLength
                                    << (aes ? " instructions" : " tables"));
    // Key and plain text may be longer than needed; their leading bytes are used.
    const Bytes key = FromHex(a.key), cipher = FromHex(a.cipher);
    Bytes plain = FromHex(a.plain);
    // Cutting plain down to one block lets one long plain text serve every block length; the
    // cipher text has no such slack.
    ASSERT_GE(key.size(), size_t(a.keyLength));
    ASSERT_GE(plain.size(), size_t(a.blockLength));
    plain.resize(size_t(a.blockLength));
    ASSERT_EQ(cipher.size(), size_t(a.blockLength));
    ryRijndael rijndael;
    // Chosen before keying, whereas ExpectInstructionsMatchTables switches after keying.
    rijndael.UseAesInstructions(aes);
    rijndael.MakeKey(key.data(), nullptr, a.keyLength, a.blockLength);
    // Instructions count as in use only when they are allowed, the processor has them, and the
    // block is not 24 bytes; a 24-byte block falls back to the tables.
    EXPECT_EQ(aes && ryRijndael::HasAesInstructions() && a.blockLength != 24,
              rijndael.UsesAesInstructions());
    Bytes out(plain.size());
    rijndael.EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(cipher, out);
    // Decrypts the expected cipher text, not out, so a wrong encryption cannot be hidden by a
    // matching wrong decryption.
    rijndael.DecryptBlock(cipher.data(), out.data());
    EXPECT_EQ(plain, out);
    out = plain;
    // ECB over exactly one block, in place, must equal the single-block calls. ECB reads no chain,
    // so the calls before it cannot change its result.
    rijndael.Encrypt(out.data(), out.data(), int32_t(out.size()), ryRijndael::ECB);
    EXPECT_EQ(cipher, out);
    rijndael.Decrypt(out.data(), out.data(), int32_t(out.size()), ryRijndael::ECB);
    EXPECT_EQ(plain, out);
}

// Key and block lengths in bytes; both loops draw from this one list.
const int32_t kLengths[] = {16, 24, 32};
const int kModes[] = {ryRijndael::ECB, ryRijndael::CBC, ryRijndael::CFB};

// The chaining rules written out on single blocks, as the model the modes are checked against.
Bytes ModelEncrypt(const ryRijndael& rijndael, Bytes chain, const Bytes& plain, int mode) {
    // n is the block length, taken from the chain, so plain must hold a whole number of blocks.
    const size_t n = chain.size();
    Bytes out(plain.size());
    for (size_t at = 0; at < plain.size(); at += n) {
        Bytes block(plain.begin() + long(at), plain.begin() + long(at + n));
        // CBC model: Xor(chain, block) followed by EncryptBlock(chain, block) stands for C1 = E(P1
        // xor IV), and chain then carries C1 into the next block.
        if (mode == ryRijndael::CBC) {
            rijndael.Xor(chain.data(), block.data());
            rijndael.EncryptBlock(chain.data(), block.data());
        } else if (mode == ryRijndael::CFB) {
            Bytes pad(n);
            rijndael.EncryptBlock(chain.data(), pad.data());
            rijndael.Xor(block.data(), pad.data());
        } else {
            rijndael.EncryptBlock(block.data(), block.data());
        }
        // The cipher block just made becomes the chain for the next block.
        chain = block;
        std::copy(block.begin(), block.end(), out.begin() + long(at));
    }
    return out;
}

// Encrypts plain in two calls, blocks blocks and then one block, through the instructions (out
// of place), the tables (in place) and an object that changes path between the calls (in place);
// all must agree, and each must decrypt the result the same way.
void ExpectInstructionsMatchTables(const Bytes& key, const Bytes& chain, const Bytes& plain,
                                   int32_t blocks, int mode) {
    const int32_t keyLength = int32_t(key.size()), blockLength = int32_t(chain.size());
    // Two calls split the blocks + 1 blocks of plain. For example, 5 blocks of 16 bytes give an
    // 80-byte call at offset 0 and a 16-byte call at offset 80.
    const int32_t lengths[] = {blocks * blockLength, blockLength};
    ryRijndael fast, tables, mixed;
    for (ryRijndael* r : {&fast, &tables, &mixed})
        r->MakeKey(key.data(), chain.data(), keyLength, blockLength);
    tables.UseAesInstructions(false); // after the key: the switch works at any time
    // The caller skips when the processor lacks the instructions, so here only 24-byte blocks keep
    // fast on the tables.
    EXPECT_EQ(blockLength != 24, fast.UsesAesInstructions());
    EXPECT_FALSE(tables.UsesAesInstructions());

    Bytes byFast(plain.size()), byTables = plain, byMixed = plain;
    // at grows by the length just used, so the second call starts where the first ended and
    // depends on the chain the first call left.
    for (size_t at = 0, call = 0; call < 2; at += size_t(lengths[call++])) {
        // mixed encrypts the long call with the instructions and the single block with the tables,
        // so its chain has to pass from one path to the other.
        mixed.UseAesInstructions(call == 0);
        fast.Encrypt(plain.data() + at, byFast.data() + at, lengths[call], mode);
        tables.Encrypt(byTables.data() + at, byTables.data() + at, lengths[call], mode);
        mixed.Encrypt(byMixed.data() + at, byMixed.data() + at, lengths[call], mode);
    }
    // ASSERT ends the helper here, since decrypting is pointless once the encryptions disagree.
    ASSERT_EQ(byTables, byFast);
    ASSERT_EQ(byTables, byMixed);

    // Each decrypts what the tables encrypted, with a fresh chain.
    for (ryRijndael* r : {&fast, &tables, &mixed})
        r->MakeKey(key.data(), chain.data(), keyLength, blockLength);
    // Without the chain passed again, MakeKey would keep whatever chain the encryption left;
    // ConsecutiveCallsContinueOneChain relies on exactly that.
    Bytes back(plain.size());
    // fast and mixed decrypt copies of the tables' cipher text in place, while tables decrypts out
    // of place into back, so every object gets the same input.
    byFast = byTables;
    byMixed = byTables;
    for (size_t at = 0, call = 0; call < 2; at += size_t(lengths[call++])) {
        // The reverse of the encryption pass: mixed now decrypts the long part with the tables and
        // the last block with the instructions.
        mixed.UseAesInstructions(call == 1);
        fast.Decrypt(byFast.data() + at, byFast.data() + at, lengths[call], mode);
        tables.Decrypt(byTables.data() + at, back.data() + at, lengths[call], mode);
        mixed.Decrypt(byMixed.data() + at, byMixed.data() + at, lengths[call], mode);
    }
    EXPECT_EQ(plain, back);
    EXPECT_EQ(plain, byFast);
    EXPECT_EQ(plain, byMixed);
}

} // namespace

TEST(ryRijndael, MatchesKnownAnswers) {
    const std::vector<KnownAnswer> fromFile = ReadVectorFile();
    // Requiring at least two entries guards against a missing or emptied file, which
    // ReadVectorFile returns as an empty list.
    ASSERT_GE(fromFile.size(), 2u) << "rijndael-vectors.txt not found under MORVANA_TESTDATA";
    // Both passes run on every machine. Where the processor lacks the instructions, the second
    // pass checks that asking for them falls back to the tables.
    for (bool aes : {false, true}) {
        for (const KnownAnswer& a : fromFile)
            ExpectKnownAnswer(a, aes);
        for (const KnownAnswer& a : kMoreAnswers)
            ExpectKnownAnswer(a, aes);
    }
}

// Random keys, chains and data through the instructions and through the tables, for every
// length and mode. The block counts cover the remainders of the loops that keep several blocks
// in flight; every object makes two calls in a row, so the chain must carry over, and one object
// changes path between its calls.
TEST(ryRijndael, AesInstructionsGiveTheBytesOfTheTables) {
    // Without the instructions every object would use the tables, so the comparison would prove
    // nothing.
    if (!ryRijndael::HasAesInstructions())
        GTEST_SKIP() << "the processor has no AES instructions";
    // A fixed seed makes every failing case reproducible.
    std::mt19937 random(20261213);
    auto randomBytes = [&](size_t length) {
        Bytes bytes(length);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        return bytes;
    };
    const int32_t blockCounts[] = {1, 2, 3, 5, 6, 7, 9, 12, 17, 26};
    // When MORVANA_AESNI is off, both passes run the same checks.
    for (bool registers512 : {true, false}) {
#if MORVANA_AESNI
        // Where the processor has 512-bit AES registers, the 128-bit loops must agree as well.
        ryRijndaelAesNi::UseRegisters512(registers512);
        // The destructor runs at the end of each pass, even when an exception leaves it, so later
        // tests get the 512-bit setting back.
        struct Restore {
            ~Restore() { ryRijndaelAesNi::UseRegisters512(true); }
        } restore;
#endif
        for (int32_t keyLength : kLengths) {
            for (int32_t blockLength : kLengths) {
                for (int mode : kModes) {
                    for (int32_t blocks : blockCounts) {
                        SCOPED_TRACE(testing::Message()
                                     << "key " << keyLength << " block " << blockLength << " mode "
                                     << mode << " blocks " << blocks
                                     << (registers512 ? "" : " 128-bit registers"));
                        const Bytes key = randomBytes(size_t(keyLength));
                        const Bytes chain = randomBytes(size_t(blockLength));
                        // One block more than blocks, because the helper's second call always
                        // takes a single block.
                        const Bytes plain = randomBytes(size_t((blocks + 1) * blockLength));
                        ExpectInstructionsMatchTables(key, chain, plain, blocks, mode);
                    }
                }
            }
        }
    }
}

TEST(ryRijndael, AllLengthsAndModesFollowTheChainingRulesAndRoundTrip) {
    // Rows are key lengths and columns are block lengths. The rounds are 6 plus the larger length
    // in 32-bit words: a 16-byte key (4 words) with a 24-byte block (6 words) gives 12, and a
    // 32-byte key gives 14 with any block.
    const int32_t expectedRounds[3][3] = {{10, 12, 14}, {12, 12, 14}, {14, 14, 14}};
    for (int k = 0; k < 3; ++k) {
        for (int b = 0; b < 3; ++b) {
            for (int mode : kModes) {
                const int32_t keyLength = kLengths[k], blockLength = kLengths[b];
                SCOPED_TRACE(testing::Message() << "key " << keyLength << " block " << blockLength
                                                << " mode " << mode);
                const Bytes key = Pattern(size_t(keyLength), 1);
                const Bytes chain = Pattern(size_t(blockLength), 2);
                // Three equal blocks: only ECB may give three equal cipher blocks.
                const Bytes block = Pattern(size_t(blockLength), 3);
                Bytes plain;
                for (int i = 0; i < 3; ++i)
                    plain.insert(plain.end(), block.begin(), block.end());

                ryRijndael sender, receiver;
                sender.MakeKey(key.data(), chain.data(), keyLength, blockLength);
                // The model reaches receiver only through block calls, so receiver's chain is
                // still the IV when it decrypts.
                receiver.MakeKey(key.data(), chain.data(), keyLength, blockLength);
                EXPECT_EQ(expectedRounds[k][b], sender.GetRounds());

                Bytes data = plain;
                sender.Encrypt(data.data(), data.data(), int32_t(data.size()), mode);
                EXPECT_EQ(ModelEncrypt(receiver, chain, plain, mode), data);
                // Compares the first cipher block with the second. With equal plain blocks, CBC
                // and CFB must differ, because each feeds in the previous cipher block.
                const bool firstTwoEqual = std::equal(data.begin(), data.begin() + blockLength,
                                                      data.begin() + blockLength);
                EXPECT_EQ(mode == ryRijndael::ECB, firstTwoEqual);

                Bytes back(data.size());
                receiver.Decrypt(data.data(), back.data(), int32_t(data.size()), mode);
                EXPECT_EQ(plain, back);
            }
        }
    }
}

// The tunnels encrypt one datagram per call, so a chain must continue across calls.
TEST(ryRijndael, ConsecutiveCallsContinueOneChain) {
    // CBC and CFB are the modes that carry a chain; all cases use a 16-byte key.
    for (int32_t blockLength : {16, 32}) {
        for (int mode : {ryRijndael::CBC, ryRijndael::CFB}) {
            SCOPED_TRACE(testing::Message() << "block " << blockLength << " mode " << mode);
            const Bytes key = Pattern(16, 4), chain = Pattern(size_t(blockLength), 5);
            const Bytes plain = Pattern(size_t(2 * blockLength), 6);
            ryRijndael whole, split;
            whole.MakeKey(key.data(), chain.data(), 16, blockLength);
            split.MakeKey(key.data(), chain.data(), 16, blockLength);

            Bytes once(plain.size()), inParts(plain.size());
            whole.Encrypt(plain.data(), once.data(), int32_t(plain.size()), mode);
            // split encrypts the first block, is re-keyed, then encrypts the second; together
            // these must give the bytes of whole's single call.
            split.Encrypt(plain.data(), inParts.data(), blockLength, mode);
            // A new key without a chain keeps the chain where it was.
            split.MakeKey(key.data(), nullptr, 16, blockLength);
            split.Encrypt(plain.data() + blockLength, inParts.data() + blockLength, blockLength,
                          mode);
            EXPECT_EQ(once, inParts);

            // A new key with a chain starts over.
            split.MakeKey(key.data(), chain.data(), 16, blockLength);
            Bytes back(plain.size());
            // Decrypting in two calls from the IV shows that the decryption chain carries over
            // too.
            split.Decrypt(once.data(), back.data(), blockLength, mode);
            split.Decrypt(once.data() + blockLength, back.data() + blockLength, blockLength, mode);
            EXPECT_EQ(plain, back);
        }
    }
}

TEST(ryRijndael, RejectsBadCallsWithTheirTextsAndKeepsItsState) {
    const Bytes key = Pattern(32, 7), chain = Pattern(32, 8);
    Bytes buffer(64), other(32);
    struct Case {
        const char* name;
        bool keyed; // a 16-byte key and 32-byte block first
        std::function<void(ryRijndael&)> call;
        const char* where;
        const char* text;
    } cases[] = {
        {"null key", true, [&](ryRijndael& r) { r.MakeKey(nullptr, chain.data(), 16, 16); },
         "ryRijndael::MakeKey()", "Empty key"},
        {"key of 20", true, [&](ryRijndael& r) { r.MakeKey(key.data(), chain.data(), 20, 16); },
         "ryRijndael::MakeKey()", "Incorrect key length (16,24,32)"},
        {"key of 0", false, [&](ryRijndael& r) { r.MakeKey(key.data(), nullptr, 0, 16); },
         "ryRijndael::MakeKey()", "Incorrect key length (16,24,32)"},
        {"block of 8", true, [&](ryRijndael& r) { r.MakeKey(key.data(), chain.data(), 16, 8); },
         "ryRijndael::MakeKey()", "Incorrect block length 16,24,32)"},
        {"Base64 key of 33", true,
         [&](ryRijndael& r) {
             // SetUserKeyBase64 itself refuses this text, while the 20-byte text below gets
             // through decoding and is refused in MakeKey, as the where texts show.
             r.SetUserKeyBase64("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", nullptr, 16);
         },
         "ryRijndael::SetUserKeyBase64()", "Key size too large"},
        {"Base64 key of 20", true,
         [&](ryRijndael& r) { r.SetUserKeyBase64("AAECAwQFBgcICQoLDA0ODxAREhM=", nullptr, 16); },
         "ryRijndael::MakeKey()", "Incorrect key length (16,24,32)"},
        {"EncryptBlock without key", false,
         [&](ryRijndael& r) { r.EncryptBlock(buffer.data(), buffer.data()); },
         "ryRijndael::EncryptBlock()", "Object not Initialized"},
        {"DecryptBlock without key", false,
         [&](ryRijndael& r) { r.DecryptBlock(buffer.data(), buffer.data()); },
         "ryRijndael::DecryptBlock()", "Object not Initialized"},
        {"Encrypt without key", false,
         [&](ryRijndael& r) { r.Encrypt(buffer.data(), buffer.data(), 32, ryRijndael::CBC); },
         "ryRijndael::Encrypt()", "Object not Initialized"},
        {"Decrypt without key", false,
         [&](ryRijndael& r) { r.Decrypt(buffer.data(), buffer.data(), 32, ryRijndael::CBC); },
         "ryRijndael::Decrypt()", "Object not Initialized"},
        {"Xor without key", false, [&](ryRijndael& r) { r.Xor(buffer.data(), other.data()); },
         "ryRijndael::Xor()", "Object not Initialized"},
        {"Encrypt 33 bytes", true,
         [&](ryRijndael& r) { r.Encrypt(buffer.data(), buffer.data(), 33, ryRijndael::CBC); },
         "ryRijndael::Encrypt()", "Data not multiple of Block Size"},
        {"Encrypt 0 bytes", true,
         [&](ryRijndael& r) { r.Encrypt(buffer.data(), buffer.data(), 0, ryRijndael::CBC); },
         "ryRijndael::Encrypt()", "Data not multiple of Block Size"},
        {"Decrypt 16 bytes", true,
         [&](ryRijndael& r) { r.Decrypt(buffer.data(), buffer.data(), 16, ryRijndael::CFB); },
         "ryRijndael::Decrypt()", "Data not multiple of Block Size"},
        {"Decrypt -32 bytes", true,
         [&](ryRijndael& r) { r.Decrypt(buffer.data(), buffer.data(), -32, ryRijndael::ECB); },
         "ryRijndael::Decrypt()", "Data not multiple of Block Size"},
    };
    // The output of a correctly keyed object; every keyed case is compared against it after its
    // failed call.
    const Bytes plain = Pattern(64, 9);
    Bytes expected(64);
    ryRijndael reference;
    reference.MakeKey(key.data(), chain.data(), 16, 32);
    reference.Encrypt(plain.data(), expected.data(), 64, ryRijndael::CBC);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ryRijndael rijndael;
        // A fresh object for each case, so no case can affect the next.
        if (c.keyed)
            rijndael.MakeKey(key.data(), chain.data(), 16, 32);
        try {
            c.call(rijndael);
            // Reached only when the call returned normally.
            ADD_FAILURE() << "no exception";
        } catch (const ryException& e) {
            // Rejections carry code -1, the method in the where text and the reason in the error
            // text.
            EXPECT_EQ(-1, e.GetCode());
            EXPECT_STREQ(c.where, e.GetWhere().GetText());
            EXPECT_STREQ(c.text, e.GetErrorText().GetText());
        }
        // A failed call neither keys an unkeyed object (the key-of-0 case) nor unkeys a keyed one.
        ASSERT_EQ(c.keyed, rijndael.IsInitialized());
        if (c.keyed) {
            Bytes out(64);
            // Matching the reference shows that the key, both lengths and the chain all survived;
            // a chain moved by a partial encryption would change the CBC output.
            rijndael.Encrypt(plain.data(), out.data(), 64, ryRijndael::CBC);
            EXPECT_EQ(expected, out) << "key, lengths or chain changed";
        }
    }
}

TEST(ryRijndael, Base64KeyEqualsTheDecodedKey) {
    struct Case {
        const char* text;
        int32_t keyLength;
    } cases[] = {
        {"AAECAwQFBgcICQoLDA0ODw==", 16},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX", 24},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 32},
    };
    // Each text must key the object exactly like the first keyLength bytes of kAesKey; the 24-byte
    // chain and block are shared by all cases.
    const Bytes key = FromHex(kAesKey), chain = Pattern(24, 10), plain = Pattern(48, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLength);
        ryRijndael fromText, fromBytes;
        fromText.SetUserKeyBase64(c.text, chain.data(), 24);
        fromBytes.MakeKey(key.data(), chain.data(), c.keyLength, 24);
        // The key length must be the decoded length. The 24 given to SetUserKeyBase64 matches
        // fromBytes' block length, not a key length.
        EXPECT_EQ(c.keyLength, fromText.GetKeyLength());
        Bytes a(plain.size()), b(plain.size());
        fromText.Encrypt(plain.data(), a.data(), int32_t(plain.size()), ryRijndael::CBC);
        fromBytes.Encrypt(plain.data(), b.data(), int32_t(plain.size()), ryRijndael::CBC);
        EXPECT_EQ(b, a);
    }
}
