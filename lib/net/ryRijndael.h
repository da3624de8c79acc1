#pragma once

#include <cstdint>

// The Rijndael block cipher with keys and blocks of 16, 24 or 32 bytes each; a 16-byte block is
// AES. ECB, CBC and CFB over whole blocks; the chain block carries over from one call to the
// next. Owns no heap memory and works on the caller's buffers; in and out may be the same
// buffer, but must not overlap otherwise. Failures raise ryException (code -1) and leave the
// object as it was. Threads: one at a time per object; the lookup tables are constant data.
// Blocks of 16 and 32 bytes run on the processor's AES instructions where it has them, the
// rest, and every block on other processors, on the lookup tables; both give the same bytes.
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

    // Whether the processor has the AES instructions this class uses. Any thread.
    static bool HasAesInstructions();
    // On (the default) lets the object use the AES instructions; off keeps it on the tables.
    // Takes effect from the next call, key and chain stay. The thread that owns the object.
    void UseAesInstructions(bool use) { mAesAllowed = use; }
    // Whether calls with the current key run on the AES instructions. The owning thread.
    bool UsesAesInstructions() const { return mAesAllowed && mAesKeys; }

    bool IsInitialized() const { return mKeyInitialized; }
    int32_t GetKeyLength() const { return mKeyLength; }
    int32_t GetBlockLength() const { return mBlockLength; }
    int32_t GetRounds() const { return mRounds; }

private:
    static constexpr int32_t kMaxBlockWords = kMaxBlockLength / 4;
    static constexpr int32_t kMaxRoundKeyWords = (kMaxRounds + 1) * kMaxBlockWords;

    // blocks whole blocks, on the instructions or the tables.
    void EncryptBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) const;
    void DecryptBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) const;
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
    // The same round keys as bytes in block order for the AES instructions, prepared by MakeKey
    // when mAesKeys (the processor has them and the block length is 16 or 32).
    bool mAesAllowed = true;
    bool mAesKeys = false;
    alignas(16) uint8_t mAesEncryptKey[(kMaxRounds + 1) * kMaxBlockLength] = {};
    alignas(16) uint8_t mAesDecryptKey[(kMaxRounds + 1) * kMaxBlockLength] = {};
};
