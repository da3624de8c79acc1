#pragma once

#include <cstdint>

// The Rijndael block cipher with keys and blocks of 16, 24 or 32 bytes each; a 16-byte block is
// AES. ECB, CBC and CFB over whole blocks; the chain block carries over from one call to the
// next. Owns no heap memory and works on the caller's buffers; in and out may be the same
// buffer, but must not overlap otherwise. Failures raise ryException (code -1) and leave the
// object as it was. Threads: one at a time per object; the lookup tables are constant data.
class ryRijndael {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };
    static constexpr int32_t kMaxKeyLength = 32;
    static constexpr int32_t kMaxBlockLength = 32;
    static constexpr int32_t kMaxRounds = 14;

    ryRijndael() = default;
    virtual ~ryRijndael() = default;

    // Expands key (keyLength bytes) for blocks of blockLength bytes. A non-null chain
    // (blockLength bytes) becomes the chain block; with null the chain block stays as it was.
    void MakeKey(const void* key, const void* chain, int32_t keyLength = 16,
                 int32_t blockLength = 16);
    // MakeKey with the Base64-decoded keyText, whose length must be 16, 24 or 32.
    void SetUserKeyBase64(const char* keyText, const void* chain, int32_t blockLength = 16);

    // One block of the block length each.
    void EncryptBlock(const void* in, void* out) const;
    void DecryptBlock(const void* in, void* out) const;

    // length bytes, a positive multiple of the block length. Any other mode value acts as ECB.
    void Encrypt(const void* in, void* out, int32_t length, int mode = ECB);
    void Decrypt(const void* in, void* out, int32_t length, int mode = ECB);

    // XORs one block of other into buffer.
    void Xor(void* buffer, const void* other) const;

    bool IsInitialized() const { return mKeyInitialized; }
    int32_t GetKeyLength() const { return mKeyLength; }
    int32_t GetBlockLength() const { return mBlockLength; }
    int32_t GetRounds() const { return mRounds; }

private:
    static constexpr int32_t kMaxBlockWords = kMaxBlockLength / 4;
    static constexpr int32_t kMaxRoundKeyWords = (kMaxRounds + 1) * kMaxBlockWords;

    void DefEncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DefDecryptBlock(const uint8_t* in, uint8_t* out) const;
    template <int Nb>
    void ChainEncrypt(const uint8_t* in, uint8_t* out, int32_t blocks, int mode);
    template <int Nb>
    void ChainDecrypt(const uint8_t* in, uint8_t* out, int32_t blocks, int mode);
    void CheckLength(int32_t length, const char* where) const;

    bool mKeyInitialized = false;
    int32_t mKeyLength = 0;
    int32_t mBlockLength = 0;
    int32_t mRounds = 0;
    // Round r of the encryption uses the words [r * Nb, (r + 1) * Nb); the decryption keys are
    // those of the equivalent inverse cipher, in the order they are applied.
    uint32_t mEncryptKey[kMaxRoundKeyWords] = {};
    uint32_t mDecryptKey[kMaxRoundKeyWords] = {};
    uint8_t mChain[kMaxBlockLength] = {};
};
