#include "ryRijndaelAesNi.h"

#if MORVANA_AESNI

#include <atomic>
#include <cpuid.h>
#include <immintrin.h>

// Every function that touches the instructions carries the attribute, so the rest of the build
// needs no -maes and the program still starts on a processor without them.
#define MORVANA_AES_TARGET __attribute__((target("aes,ssse3,sse4.1")))
// Processors with the AES instructions on 512-bit registers and a byte permutation across them
// run the loop over many 32-byte blocks two blocks to a register.
#define MORVANA_VAES_TARGET                                                                        \
    __attribute__((target("aes,ssse3,sse4.1,avx2,avx512f,avx512bw,avx512vbmi,vaes")))

namespace ryRijndaelAesNi {
namespace {

MORVANA_AES_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MORVANA_AES_TARGET inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Blocks in flight in the loops over many blocks; enough to hide the latency of the AES unit.
constexpr size_t kNarrowLanes = 8;
constexpr size_t kWideLanes = 4;

template <size_t N, bool Decrypt>
MORVANA_AES_TARGET inline void Narrow(const uint8_t* keys, int32_t rounds, const uint8_t* in,
                                      uint8_t* out) {
    __m128i s[N];
    __m128i k = Load(keys);
    for (size_t i = 0; i < N; ++i)
        s[i] = _mm_xor_si128(Load(in + 16 * i), k);
    for (int32_t r = 1; r < rounds; ++r) {
        k = Load(keys + 16 * r);
        for (size_t i = 0; i < N; ++i)
            s[i] = Decrypt ? _mm_aesdec_si128(s[i], k) : _mm_aesenc_si128(s[i], k);
    }
    k = Load(keys + 16 * rounds);
    for (size_t i = 0; i < N; ++i)
        Store(out + 16 * i,
              Decrypt ? _mm_aesdeclast_si128(s[i], k) : _mm_aesenclast_si128(s[i], k));
}

template <bool Decrypt>
MORVANA_AES_TARGET inline void NarrowLoop(const uint8_t* keys, int32_t rounds, const uint8_t* in,
                                          uint8_t* out, size_t blocks) {
    for (; blocks >= kNarrowLanes;
         blocks -= kNarrowLanes, in += 16 * kNarrowLanes, out += 16 * kNarrowLanes)
        Narrow<kNarrowLanes, Decrypt>(keys, rounds, in, out);
    for (; blocks >= 2; blocks -= 2, in += 32, out += 32)
        Narrow<2, Decrypt>(keys, rounds, in, out);
    if (blocks)
        Narrow<1, Decrypt>(keys, rounds, in, out);
}

// A 32-byte block is two halves of four columns, a (columns 0-3) and b (columns 4-7). A round
// shifts row r by 0, 1, 3, 4 of the eight columns; AESENC shifts it by r within its four.
// Before each round the halves are blended and byte-shuffled so that AESENC's own shift
// completes the eight-column one: byte (j, r) of the half fed to AESENC for a must hold row r of
// the column that AESENC will move to its place, which lies in a or b at the same position as
// the matching byte for b lies in the other half. So one blend mask (take the byte from the other
// half) and one shuffle serve both halves. Decryption likewise with AESDEC's inverse shift.
struct Permutation {
    uint8_t blend[16];   // 0x80: a's input takes the byte from b, and b's from a
    uint8_t shuffle[16]; // after the blend, for either half
    // Blend and shuffle as one byte permutation of a 512-bit register holding two blocks.
    uint8_t across[64];
};

constexpr int kWideShift[4] = {0, 1, 3, 4};

constexpr Permutation MakePermutation(bool inverse) {
    Permutation p{};
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            // The eight-column state's column whose row r the half's byte (j, r) must hold.
            const int column = inverse ? (((j + r) & 3) - kWideShift[r] + 8) % 8
                                       : (((j - r) & 3) + kWideShift[r]) % 8;
            const int from = 4 * (column & 3) + r;
            p.shuffle[4 * j + r] = uint8_t(from);
            p.blend[from] = column >= 4 ? 0x80 : 0;
        }
    }
    for (int q = 0; q < 16; ++q) {
        const int fromOther = p.blend[p.shuffle[q]] ? 16 : 0;
        for (int block = 0; block < 64; block += 32) {
            p.across[block + q] = uint8_t(block + p.shuffle[q] + fromOther);
            p.across[block + 16 + q] = uint8_t(block + p.shuffle[q] + 16 - fromOther);
        }
    }
    return p;
}

constexpr Permutation kForward = MakePermutation(false);
constexpr Permutation kBackward = MakePermutation(true);

template <size_t N, bool Decrypt>
MORVANA_AES_TARGET inline void Wide(const uint8_t* keys, const uint8_t* in, uint8_t* out) {
    constexpr int32_t kRounds = 14;
    const Permutation& p = Decrypt ? kBackward : kForward;
    const __m128i blend = Load(p.blend), shuffle = Load(p.shuffle);
    __m128i a[N], b[N];
    __m128i ka = Load(keys), kb = Load(keys + 16);
    for (size_t i = 0; i < N; ++i) {
        a[i] = _mm_xor_si128(Load(in + 32 * i), ka);
        b[i] = _mm_xor_si128(Load(in + 32 * i + 16), kb);
    }
    for (int32_t r = 1; r <= kRounds; ++r) {
        ka = Load(keys + 32 * r);
        kb = Load(keys + 32 * r + 16);
        for (size_t i = 0; i < N; ++i) {
            const __m128i x = _mm_shuffle_epi8(_mm_blendv_epi8(a[i], b[i], blend), shuffle);
            const __m128i y = _mm_shuffle_epi8(_mm_blendv_epi8(b[i], a[i], blend), shuffle);
            if (r < kRounds) {
                a[i] = Decrypt ? _mm_aesdec_si128(x, ka) : _mm_aesenc_si128(x, ka);
                b[i] = Decrypt ? _mm_aesdec_si128(y, kb) : _mm_aesenc_si128(y, kb);
            } else {
                a[i] = Decrypt ? _mm_aesdeclast_si128(x, ka) : _mm_aesenclast_si128(x, ka);
                b[i] = Decrypt ? _mm_aesdeclast_si128(y, kb) : _mm_aesenclast_si128(y, kb);
            }
        }
    }
    for (size_t i = 0; i < N; ++i) {
        Store(out + 32 * i, a[i]);
        Store(out + 32 * i + 16, b[i]);
    }
}

// Round r's 32 bytes in both halves of a register. The zero-masking forms with a full mask
// are the plain instructions; the unmasked intrinsics draw a false maybe-uninitialized warning
// from GCC 12's headers.
MORVANA_VAES_TARGET inline __m512i WideKey512(const uint8_t* keys, int32_t r) {
    return _mm512_maskz_broadcast_i64x4(
        0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 32 * r)));
}

MORVANA_VAES_TARGET inline __m512i Permute512(__m512i across, __m512i state) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), across, state);
}

// 2 * N blocks, N registers of two.
template <size_t N, bool Decrypt>
MORVANA_VAES_TARGET inline void Wide512(const uint8_t* keys, const uint8_t* in, uint8_t* out) {
    constexpr int32_t kRounds = 14;
    const Permutation& p = Decrypt ? kBackward : kForward;
    const __m512i across = _mm512_loadu_si512(p.across);
    __m512i s[N];
    __m512i k = WideKey512(keys, 0);
    for (size_t i = 0; i < N; ++i)
        s[i] = _mm512_xor_si512(_mm512_loadu_si512(in + 64 * i), k);
    for (int32_t r = 1; r < kRounds; ++r) {
        k = WideKey512(keys, r);
        for (size_t i = 0; i < N; ++i) {
            const __m512i x = Permute512(across, s[i]);
            s[i] = Decrypt ? _mm512_aesdec_epi128(x, k) : _mm512_aesenc_epi128(x, k);
        }
    }
    k = WideKey512(keys, kRounds);
    for (size_t i = 0; i < N; ++i) {
        const __m512i x = Permute512(across, s[i]);
        _mm512_storeu_si512(out + 64 * i, Decrypt ? _mm512_aesdeclast_epi128(x, k)
                                                  : _mm512_aesenclast_epi128(x, k));
    }
}

constexpr size_t kWide512Registers = 4;

// Whole groups of 2 * kWide512Registers blocks; returns how many blocks it did.
template <bool Decrypt>
MORVANA_VAES_TARGET size_t WideLoop512(const uint8_t* keys, const uint8_t* in, uint8_t* out,
                                       size_t blocks) {
    constexpr size_t kGroup = 2 * kWide512Registers;
    size_t done = 0;
    for (; blocks - done >= kGroup; done += kGroup)
        Wide512<kWide512Registers, Decrypt>(keys, in + 32 * done, out + 32 * done);
    return done;
}

std::atomic<bool> gRegisters512Allowed{true};

// Not every compiler's __builtin_cpu_supports knows VAES, so its CPUID bit is read directly;
// the AVX-512 checks include the operating system's support for the registers.
bool HasVaes() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & bit_VAES);
}

bool UseWide512() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") && HasVaes();
    return has && gRegisters512Allowed.load(std::memory_order_relaxed);
}

template <bool Decrypt>
MORVANA_AES_TARGET inline void WideLoop(const uint8_t* keys, const uint8_t* in, uint8_t* out,
                                        size_t blocks) {
    if (blocks >= 2 * kWide512Registers && UseWide512()) {
        const size_t done = WideLoop512<Decrypt>(keys, in, out, blocks);
        blocks -= done;
        in += 32 * done;
        out += 32 * done;
    }
    for (; blocks >= kWideLanes;
         blocks -= kWideLanes, in += 32 * kWideLanes, out += 32 * kWideLanes)
        Wide<kWideLanes, Decrypt>(keys, in, out);
    for (; blocks >= 2; blocks -= 2, in += 64, out += 64)
        Wide<2, Decrypt>(keys, in, out);
    if (blocks)
        Wide<1, Decrypt>(keys, in, out);
}

} // namespace

bool Available() {
    static const bool available = __builtin_cpu_supports("aes") &&
                                  __builtin_cpu_supports("ssse3") &&
                                  __builtin_cpu_supports("sse4.1");
    return available;
}

bool UseRegisters512(bool allow) {
    return gRegisters512Allowed.exchange(allow);
}

MORVANA_AES_TARGET void MakeDecryptKeys(const uint8_t* encryptKeys, int32_t blockLength,
                                        int32_t rounds, uint8_t* decryptKeys) {
    for (int32_t r = 0; r <= rounds; ++r) {
        const uint8_t* from = encryptKeys + (rounds - r) * blockLength;
        uint8_t* to = decryptKeys + r * blockLength;
        for (int32_t half = 0; half < blockLength; half += 16) {
            const __m128i k = Load(from + half);
            Store(to + half, r == 0 || r == rounds ? k : _mm_aesimc_si128(k));
        }
    }
}

MORVANA_AES_TARGET void Encrypt16(const uint8_t* keys, int32_t rounds, const uint8_t* in,
                                  uint8_t* out, size_t blocks) {
    NarrowLoop<false>(keys, rounds, in, out, blocks);
}

MORVANA_AES_TARGET void Decrypt16(const uint8_t* keys, int32_t rounds, const uint8_t* in,
                                  uint8_t* out, size_t blocks) {
    NarrowLoop<true>(keys, rounds, in, out, blocks);
}

MORVANA_AES_TARGET void Encrypt32(const uint8_t* keys, const uint8_t* in, uint8_t* out,
                                  size_t blocks) {
    WideLoop<false>(keys, in, out, blocks);
}

MORVANA_AES_TARGET void Decrypt32(const uint8_t* keys, const uint8_t* in, uint8_t* out,
                                  size_t blocks) {
    WideLoop<true>(keys, in, out, blocks);
}

} // namespace ryRijndaelAesNi

#endif
