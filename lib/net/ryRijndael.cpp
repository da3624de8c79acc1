/*
 * Implements the Rijndael cipher on byte tables computed at compile time, with a dispatch to the
 * AES instruction code for 16- and 32-byte blocks. MakeKey checks the lengths, expands the round
 * keys for both directions and, where the instructions apply, stores them as bytes. It must run
 * before any encryption, decryption or Xor, which otherwise throw. Encrypt and Decrypt check the
 * length, pick the column count from the block length and run ChainEncrypt or ChainDecrypt. Those
 * apply ECB, CBC or CFB through EncryptBlocks and DecryptBlocks, carrying mChain across calls.
 */
#include "ryRijndael.h"

#include "ryException.h"
#include "ryRijndaelAesNi.h"
#include "ryString.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Multiplies by 2 in the cipher's byte field: a left shift, reduced by the field polynomial when
// the top bit falls out.
constexpr uint8_t XTime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add product in the same field: each set bit of b XORs in the matching doubling of a,
// so Multiply(s, 3) is s ^ XTime(s).
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b; b >>= 1, a = XTime(a))
        if (b & 1)
            product ^= a;
    return product;
}

constexpr uint8_t RotateLeft8(uint8_t x, int n) {
    return uint8_t((x << n) | (x >> (8 - n)));
}

// The n == 0 case avoids a shift by 32, which is undefined for a 32-bit word; the row-0 tables use
// it.
constexpr uint32_t RotateRight32(uint32_t x, int n) {
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

// Table k of a direction holds the column that one byte of row k contributes to a round, so a
// round is four lookups and XORs per column. The byte of row 0 is a word's most significant.
struct Tables {
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t encrypt[4][256]; // SubBytes, then MixColumns
    uint32_t decrypt[4][256]; // InvSubBytes, then InvMixColumns
    uint32_t roundConstant[30];
};

// Built entirely in constexpr, so the tables end up as constant data with no start-up work or
// initialisation order to manage.
constexpr Tables MakeTables() {
    Tables t{};
    // Powers of the generator 3 and their logarithms give the multiplicative inverses.
    uint8_t power[255] = {};
    uint8_t logarithm[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        logarithm[x] = uint8_t(i);
        // x ^ XTime(x) is x times 3, so power visits each of the 255 nonzero bytes exactly once.
        x ^= XTime(x);
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of a is the power at minus its logarithm; 0 has no inverse and is mapped to
        // 0.
        uint8_t inverse = i == 0 ? 0 : power[(255 - logarithm[i]) % 255];
        // The affine step of the S-box: the inverse XOR its four left rotations and a fixed
        // constant.
        uint8_t s = inverse ^ 0x63;
        for (int n = 1; n <= 4; ++n)
            s ^= RotateLeft8(inverse, n);
        t.sbox[i] = s;
        t.inverseSbox[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i], v = t.inverseSbox[i];
        // forward is the MixColumns column of the substituted byte in row 0; rotating it right by
        // one byte per row gives the tables for rows 1 to 3.
        uint32_t forward = Word(Multiply(s, 2), s, s, Multiply(s, 3));
        uint32_t backward = Word(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
        for (int k = 0; k < 4; ++k) {
            t.encrypt[k][i] = RotateRight32(forward, 8 * k);
            t.decrypt[k][i] = RotateRight32(backward, 8 * k);
        }
    }
    uint8_t constant = 1;
    // Entry i holds the i-th round constant in the top byte: 1, 2, 4, and so on from index 1.
    // Index 0 is never read, since the key schedule uses i / nk only for i >= nk.
    for (int i = 1; i < 30; ++i, constant = XTime(constant))
        t.roundConstant[i] = uint32_t(constant) << 24;
    return t;
}

constexpr Tables kTables = MakeTables();

// Big-endian: byte 0 of a column goes to the word's top byte, matching the tables' row order.
inline uint32_t Load(const uint8_t* p) {
    return Word(p[0], p[1], p[2], p[3]);
}

inline void Store(uint32_t w, uint8_t* p) {
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

inline uint32_t SubWord(uint32_t w) {
    const uint8_t* s = kTables.sbox;
    return Word(s[w >> 24], s[(w >> 16) & 0xff], s[(w >> 8) & 0xff], s[w & 0xff]);
}

// Feeding S-box bytes to the decrypt tables cancels their InvSubBytes, leaving InvMixColumns
// alone, which the inner round keys of the equivalent inverse cipher need.
inline uint32_t InverseMixColumn(uint32_t w) {
    const uint8_t* s = kTables.sbox; // the decrypt tables start with InvSubBytes
    return kTables.decrypt[0][s[w >> 24]] ^ kTables.decrypt[1][s[(w >> 16) & 0xff]] ^
           kTables.decrypt[2][s[(w >> 8) & 0xff]] ^ kTables.decrypt[3][s[w & 0xff]];
}

// ShiftRows offset of a row: 1, 2, 3 for blocks of 4 and 6 columns, 1, 3, 4 for 8 columns.
template <int Nb>
constexpr std::size_t Shift(int row) {
    // With Nb 8, row 2 shifts by 3 and row 3 by 4; with Nb 4 or 6 a row shifts by its index.
    return Nb == 8 && row > 1 ? std::size_t(row + 1) : std::size_t(row);
}

// Column J of the result takes row k from column J + Shift(k) when encrypting and from
// column J - Shift(k) when decrypting.
template <int Nb>
constexpr std::size_t Forward(std::size_t column, int row) {
    return (column + Shift<Nb>(row)) % Nb;
}

template <int Nb>
constexpr std::size_t Backward(std::size_t column, int row) {
    // Adding Nb first keeps the unsigned value from wrapping below zero before the modulo.
    return (column + Nb - Shift<Nb>(row)) % Nb;
}

// The initial round is only the XOR with the first round key.
template <std::size_t... J>
inline void LoadState(const uint8_t* in, const uint32_t* rk, uint32_t* s,
                      std::index_sequence<J...>) {
    ((s[J] = Load(in + 4 * J) ^ rk[J]), ...);
}

// Each output column takes row k's byte from its ShiftRows source column and XORs four table
// columns with the round key. The output goes to a separate array because each column reads
// several input columns.
template <int Nb, std::size_t... J>
inline void EncryptRound(const uint32_t* s, uint32_t* t, const uint32_t* rk,
                         std::index_sequence<J...>) {
    const auto& e = kTables.encrypt;
    ((t[J] = e[0][s[J] >> 24] ^ e[1][(s[Forward<Nb>(J, 1)] >> 16) & 0xff] ^
             e[2][(s[Forward<Nb>(J, 2)] >> 8) & 0xff] ^ e[3][s[Forward<Nb>(J, 3)] & 0xff] ^ rk[J]),
     ...);
}

template <int Nb, std::size_t... J>
inline void DecryptRound(const uint32_t* s, uint32_t* t, const uint32_t* rk,
                         std::index_sequence<J...>) {
    const auto& d = kTables.decrypt;
    ((t[J] = d[0][s[J] >> 24] ^ d[1][(s[Backward<Nb>(J, 1)] >> 16) & 0xff] ^
             d[2][(s[Backward<Nb>(J, 2)] >> 8) & 0xff] ^ d[3][s[Backward<Nb>(J, 3)] & 0xff] ^
             rk[J]),
     ...);
}

// The last round has no MixColumns, so it uses the bare S-box and writes bytes straight to out.
template <int Nb, std::size_t... J>
inline void LastEncryptRound(const uint32_t* s, uint8_t* out, const uint32_t* rk,
                             std::index_sequence<J...>) {
    const uint8_t* b = kTables.sbox;
    (Store(Word(b[s[J] >> 24], b[(s[Forward<Nb>(J, 1)] >> 16) & 0xff],
                b[(s[Forward<Nb>(J, 2)] >> 8) & 0xff], b[s[Forward<Nb>(J, 3)] & 0xff]) ^
               rk[J],
           out + 4 * J),
     ...);
}

template <int Nb, std::size_t... J>
inline void LastDecryptRound(const uint32_t* s, uint8_t* out, const uint32_t* rk,
                             std::index_sequence<J...>) {
    const uint8_t* b = kTables.inverseSbox;
    (Store(Word(b[s[J] >> 24], b[(s[Backward<Nb>(J, 1)] >> 16) & 0xff],
                b[(s[Backward<Nb>(J, 2)] >> 8) & 0xff], b[s[Backward<Nb>(J, 3)] & 0xff]) ^
               rk[J],
           out + 4 * J),
     ...);
}

// The whole input is read before the output is written, so in may equal out. rounds is even
// (10, 12 or 14), which lets the state alternate between s and t without copies.
template <int Nb>
void EncryptWords(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out) {
    constexpr auto columns = std::make_index_sequence<Nb>{};
    uint32_t s[Nb], t[Nb];
    LoadState(in, rk, s, columns);
    EncryptRound<Nb>(s, t, rk + Nb, columns);
    // For 10 rounds: round 1, then pairs 2-3, 4-5, 6-7 and 8-9, then the last round 10 from t.
    for (int32_t r = 2; r < rounds; r += 2) {
        EncryptRound<Nb>(t, s, rk + r * Nb, columns);
        EncryptRound<Nb>(s, t, rk + (r + 1) * Nb, columns);
    }
    LastEncryptRound<Nb>(t, out, rk + rounds * Nb, columns);
}

template <int Nb>
void DecryptWords(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out) {
    constexpr auto columns = std::make_index_sequence<Nb>{};
    uint32_t s[Nb], t[Nb];
    LoadState(in, rk, s, columns);
    DecryptRound<Nb>(s, t, rk + Nb, columns);
    for (int32_t r = 2; r < rounds; r += 2) {
        DecryptRound<Nb>(t, s, rk + r * Nb, columns);
        DecryptRound<Nb>(s, t, rk + (r + 1) * Nb, columns);
    }
    LastDecryptRound<Nb>(t, out, rk + rounds * Nb, columns);
}

template <int Nb>
void EncryptTable(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out,
                  int32_t blocks) {
    for (; blocks > 0; --blocks, in += 4 * Nb, out += 4 * Nb)
        EncryptWords<Nb>(rk, rounds, in, out);
}

template <int Nb>
void DecryptTable(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out,
                  int32_t blocks) {
    for (; blocks > 0; --blocks, in += 4 * Nb, out += 4 * Nb)
        DecryptWords<Nb>(rk, rounds, in, out);
}

// The key schedule of Rijndael for nk key words and nb block words; the decryption keys are
// the encryption keys in reverse round order, the inner ones through InvMixColumns.
void ExpandKey(const uint8_t* key, int32_t nk, int32_t nb, int32_t rounds, uint32_t* encrypt,
               uint32_t* decrypt) {
    // AES-128 needs 4 × 11 = 44 words; a 32-byte key with 32-byte blocks needs 8 × 15 = 120, the
    // size of the arrays.
    const int32_t total = nb * (rounds + 1);
    for (int32_t i = 0; i < nk; ++i)
        encrypt[i] = Load(key + 4 * i);
    for (int32_t i = nk; i < total; ++i) {
        uint32_t w = encrypt[i - 1];
        // At the start of each nk-word group the previous word is rotated by one byte, substituted
        // and XORed with a round constant; with nk 4, word 8 uses constant 2. Keys of more than 6
        // words also substitute the word at position 4 of each group.
        if (i % nk == 0)
            w = SubWord((w << 8) | (w >> 24)) ^ kTables.roundConstant[i / nk];
        else if (nk > 6 && i % nk == 4)
            w = SubWord(w);
        encrypt[i] = encrypt[i - nk] ^ w;
    }
    for (int32_t r = 0; r <= rounds; ++r) {
        // Decryption round r uses encryption round rounds - r; the first and last stay unchanged
        // because they are plain key additions.
        const uint32_t* from = encrypt + (rounds - r) * nb;
        uint32_t* to = decrypt + r * nb;
        for (int32_t j = 0; j < nb; ++j)
            to[j] = r == 0 || r == rounds ? from[j] : InverseMixColumn(from[j]);
    }
}

bool IsValidLength(int32_t length) {
    return length == 16 || length == 24 || length == 32;
}

const char kNotInitialized[] = "Object not Initialized";

} // namespace

void ryRijndael::MakeKey(const void* key, const void* chain, int32_t keyLength,
                         int32_t blockLength) {
    const char* where = "ryRijndael::MakeKey()";
    // Every check comes before any member changes, so a failed call leaves the earlier key usable.
    if (!key)
        ThrowException(-1, "Empty key", where);
    if (!IsValidLength(keyLength))
        ThrowException(-1, "Incorrect key length (16,24,32)", where);
    if (!IsValidLength(blockLength))
        ThrowException(-1, "Incorrect block length 16,24,32)", where);
    mKeyLength = keyLength;
    mBlockLength = blockLength;
    if (chain)
        memcpy(mChain, chain, size_t(blockLength));
    // 16-byte key and block give 10 rounds, 24 give 12 and 32 give 14; the larger of the two
    // lengths decides.
    mRounds = std::max(keyLength, blockLength) / 4 + 6;
    ExpandKey(static_cast<const uint8_t*>(key), keyLength / 4, blockLength / 4, mRounds,
              mEncryptKey, mDecryptKey);
    // Cleared first so that a new key for 24-byte blocks never runs on the byte keys left by an
    // earlier key.
    mAesKeys = false;
#if MORVANA_AESNI
    if ((blockLength == 16 || blockLength == 32) && HasAesInstructions()) {
        // The byte keys hold the same words as mEncryptKey in big-endian order: 44 words, or 176
        // bytes, for AES-128.
        const int32_t words = (mRounds + 1) * blockLength / 4;
        for (int32_t i = 0; i < words; ++i)
            Store(mEncryptKey[i], mAesEncryptKey + 4 * i);
        ryRijndaelAesNi::MakeDecryptKeys(mAesEncryptKey, blockLength, mRounds, mAesDecryptKey);
        mAesKeys = true;
    }
#endif
    mKeyInitialized = true;
}

bool ryRijndael::HasAesInstructions() {
#if MORVANA_AESNI
    return ryRijndaelAesNi::Available();
#else
    return false;
#endif
}

void ryRijndael::SetUserKeyBase64(const char* keyText, const void* chain, int32_t blockLength) {
    ryString key;
    int32_t length = key.DecodeBase64(keyText);
    // This only bounds the decoded length; MakeKey still refuses anything but 16, 24 or 32.
    if (length > kMaxKeyLength)
        ThrowException(-1, "Key size too large", "ryRijndael::SetUserKeyBase64()");
    MakeKey(key.GetText(), chain, length, blockLength);
}

void ryRijndael::EncryptBlock(const void* in, void* out) const {
    if (!mKeyInitialized)
        ThrowException(-1, kNotInitialized, "ryRijndael::EncryptBlock()");
    EncryptBlocks(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), 1);
}

void ryRijndael::DecryptBlock(const void* in, void* out) const {
    if (!mKeyInitialized)
        ThrowException(-1, kNotInitialized, "ryRijndael::DecryptBlock()");
    DecryptBlocks(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), 1);
}

void ryRijndael::EncryptBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) const {
#if MORVANA_AESNI
    // A 32-byte block sets the maximum of 14 rounds whatever the key length, so only the 16-byte
    // call needs mRounds.
    if (UsesAesInstructions()) {
        if (mBlockLength == 16)
            ryRijndaelAesNi::Encrypt16(mAesEncryptKey, mRounds, in, out, size_t(blocks));
        else
            ryRijndaelAesNi::Encrypt32(mAesEncryptKey, in, out, size_t(blocks));
        return;
    }
#endif
    // The table path takes the column count as a template argument, so each block length has its
    // own instantiation.
    if (mBlockLength == 16)
        EncryptTable<4>(mEncryptKey, mRounds, in, out, blocks);
    else if (mBlockLength == 24)
        EncryptTable<6>(mEncryptKey, mRounds, in, out, blocks);
    else
        EncryptTable<8>(mEncryptKey, mRounds, in, out, blocks);
}

void ryRijndael::DecryptBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) const {
#if MORVANA_AESNI
    if (UsesAesInstructions()) {
        if (mBlockLength == 16)
            ryRijndaelAesNi::Decrypt16(mAesDecryptKey, mRounds, in, out, size_t(blocks));
        else
            ryRijndaelAesNi::Decrypt32(mAesDecryptKey, in, out, size_t(blocks));
        return;
    }
#endif
    if (mBlockLength == 16)
        DecryptTable<4>(mDecryptKey, mRounds, in, out, blocks);
    else if (mBlockLength == 24)
        DecryptTable<6>(mDecryptKey, mRounds, in, out, blocks);
    else
        DecryptTable<8>(mDecryptKey, mRounds, in, out, blocks);
}

void ryRijndael::CheckLength(int32_t length, const char* where) const {
    if (!mKeyInitialized)
        ThrowException(-1, kNotInitialized, where);
    // With 16-byte blocks, 48 passes as 3 blocks, while 40 and 0 throw.
    if (length <= 0 || length % mBlockLength != 0)
        ThrowException(-1, "Data not multiple of Block Size", where);
}

void ryRijndael::Encrypt(const void* in, void* out, int32_t length, int mode) {
    CheckLength(length, "ryRijndael::Encrypt()");
    auto from = static_cast<const uint8_t*>(in);
    auto to = static_cast<uint8_t*>(out);
    int32_t blocks = length / mBlockLength;
    if (mBlockLength == 16)
        ChainEncrypt<4>(from, to, blocks, mode);
    else if (mBlockLength == 24)
        ChainEncrypt<6>(from, to, blocks, mode);
    else
        ChainEncrypt<8>(from, to, blocks, mode);
}

void ryRijndael::Decrypt(const void* in, void* out, int32_t length, int mode) {
    CheckLength(length, "ryRijndael::Decrypt()");
    auto from = static_cast<const uint8_t*>(in);
    auto to = static_cast<uint8_t*>(out);
    int32_t blocks = length / mBlockLength;
    if (mBlockLength == 16)
        ChainDecrypt<4>(from, to, blocks, mode);
    else if (mBlockLength == 24)
        ChainDecrypt<6>(from, to, blocks, mode);
    else
        ChainDecrypt<8>(from, to, blocks, mode);
}

template <int Nb>
void ryRijndael::ChainEncrypt(const uint8_t* in, uint8_t* out, int32_t blocks, int mode) {
    constexpr int32_t n = 4 * Nb;
    if (mode == CBC) {
        // CBC: each plaintext block is XORed into the chain, encrypted, and its ciphertext becomes
        // the chain, so the next call continues the same stream.
        for (int32_t b = 0; b < blocks; ++b, in += n, out += n) {
            for (int32_t i = 0; i < n; ++i)
                mChain[i] ^= in[i];
            EncryptBlocks(mChain, out, 1);
            memcpy(mChain, out, n);
        }
    } else if (mode == CFB) {
        for (int32_t b = 0; b < blocks; ++b, in += n, out += n) {
            // CFB: the chain is encrypted in place, and the ciphertext, keystream XOR plaintext,
            // replaces it for the next block.
            EncryptBlocks(mChain, mChain, 1);
            for (int32_t i = 0; i < n; ++i)
                out[i] = mChain[i] ^= in[i];
        }
    } else {
        // ECB blocks are independent, so all of them go to EncryptBlocks in one call.
        EncryptBlocks(in, out, blocks);
    }
}

template <int Nb>
void ryRijndael::ChainDecrypt(const uint8_t* in, uint8_t* out, int32_t blocks, int mode) {
    constexpr int32_t n = 4 * Nb;
    uint8_t work[n];
    if (mode == CBC) {
        for (int32_t b = 0; b < blocks; ++b, in += n, out += n) {
            // Decrypting into work leaves the ciphertext intact until the XOR loop has moved it
            // into the chain.
            DecryptBlocks(in, work, 1);
            for (int32_t i = 0; i < n; ++i) {
                uint8_t cipher = in[i]; // in may be out
                out[i] = work[i] ^ mChain[i];
                mChain[i] = cipher;
            }
        }
    } else if (mode == CFB) {
        for (int32_t b = 0; b < blocks; ++b, in += n, out += n) {
            // CFB decryption also uses the forward cipher: the keystream comes from encrypting the
            // previous ciphertext.
            EncryptBlocks(mChain, work, 1);
            // The ciphertext enters the chain before out is written, which matters when in and out
            // are the same buffer.
            memcpy(mChain, in, n);
            for (int32_t i = 0; i < n; ++i)
                out[i] = work[i] ^ mChain[i];
        }
    } else {
        DecryptBlocks(in, out, blocks);
    }
}

void ryRijndael::Xor(void* buffer, const void* other) const {
    if (!mKeyInitialized)
        ThrowException(-1, kNotInitialized, "ryRijndael::Xor()");
    auto to = static_cast<uint8_t*>(buffer);
    auto from = static_cast<const uint8_t*>(other);
    // Exactly mBlockLength bytes are touched, so both buffers need at least one block.
    for (int32_t i = 0; i < mBlockLength; ++i)
        to[i] ^= from[i];
}
