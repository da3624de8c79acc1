#pragma once

#include "ryString.h"

#include <cstdint>

// Salted, slow hashes of secrets such as PINs, in the text form
// "pbkdf2-sha256$<iterations>$<salt Base64>$<hash Base64>" (PBKDF2-HMAC-SHA256, 16-byte salt,
// 32-byte hash). A PIN of four digits has only 10000 values, so the hash alone cannot protect
// it: callers also limit attempts (FailureLockout).
// Threads: stateless; any thread may call any function.
class CredentialHash {
public:
    static constexpr const char* kScheme = "pbkdf2-sha256";
    static constexpr int32_t kDefaultIterations = 100000;
    static constexpr int32_t kMaxIterations = 10000000;
    static constexpr int32_t kSaltBytes = 16;
    static constexpr int32_t kHashBytes = 32;

    // A new hash text with a fresh random salt; raises when no random bytes can be had.
    static ryString Create(const ryString& secret, int32_t iterations = kDefaultIterations);
    // Whether secret hashes to hashText. A malformed hash text matches nothing.
    static bool Verify(const ryString& secret, const char* hashText);
    static bool IsWellFormed(const char* hashText);
    // Spends the time of a Verify without a hash to check against: for a name that is not
    // configured, so that its answer comes no sooner than that for a known name.
    static void VerifyDummy(const ryString& secret);
    // How many hashes this process has derived (Create, Verify, VerifyDummy); for tests.
    static int64_t GetDerivationCount();
    // Frees what the crypto library keeps for the calling thread. A thread that hashed calls it
    // before it ends: a detached thread may otherwise still be releasing it at process exit.
    static void ReleaseThreadState();

private:
    struct Parts {
        int32_t iterations = 0;
        ryString salt;
        ryString hash;
    };

    static bool Parse(const char* hashText, Parts& parts);
    // The bytes of a canonical Base64 text of exactly expectedLength bytes.
    static bool DecodeExact(const ryString& text, int32_t expectedLength, ryString& bytes);
    static ryString Derive(const ryString& secret, const ryString& salt, int32_t iterations);
};
