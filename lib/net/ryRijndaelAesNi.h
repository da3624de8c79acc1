#pragma once

// ryRijndael on the processor's AES instructions; private to ryRijndael.cpp (and its tests). The
// functions are compiled for the instructions by function attribute alone, so only call them
// once Available() said yes; loops over many 32-byte blocks move to 512-bit registers by
// themselves where the processor has those too. On other processors MORVANA_AESNI is 0 and
// nothing here exists.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define MORVANA_AESNI 1
#else
#define MORVANA_AESNI 0
#endif

#if MORVANA_AESNI
namespace ryRijndaelAesNi {

// The processor has AES, SSSE3 and SSE4.1. Any thread; checked once.
bool Available();

// Off keeps the loops over many 32-byte blocks on 128-bit registers even where the processor
// could run them on 512-bit ones, so tests and benchmarks reach both; on by default. Returns the
// previous setting. Process-wide; any thread.
bool UseRegisters512(bool allow);

// Round keys are byte arrays of (rounds + 1) * blockLength bytes: round r at r * blockLength,
// the bytes of each column in row order, as they lie in a block.

// The keys of the equivalent inverse cipher from the encryption keys: reverse round order, the
// inner rounds through InvMixColumns.
void MakeDecryptKeys(const uint8_t* encryptKeys, int32_t blockLength, int32_t rounds,
                     uint8_t* decryptKeys);

// blocks whole blocks of 16 or 32 bytes; in may equal out but must not overlap otherwise.
void Encrypt16(const uint8_t* keys, int32_t rounds, const uint8_t* in, uint8_t* out,
               size_t blocks);
void Decrypt16(const uint8_t* keys, int32_t rounds, const uint8_t* in, uint8_t* out,
               size_t blocks);
// 14 rounds whatever the key length.
void Encrypt32(const uint8_t* keys, const uint8_t* in, uint8_t* out, size_t blocks);
void Decrypt32(const uint8_t* keys, const uint8_t* in, uint8_t* out, size_t blocks);

} // namespace ryRijndaelAesNi
#endif
