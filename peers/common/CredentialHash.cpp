/*
 * Creates and checks PBKDF2-HMAC-SHA256 hash texts through OpenSSL. Create draws a random salt,
 * derives the hash and writes the four $-separated fields. Verify takes a text apart with Parse
 * and DecodeExact, derives again with the parsed salt and iteration count, and compares in
 * constant time. Every derivation goes through Derive, which counts it in a process-wide atomic.
 */
#include "CredentialHash.h"

#include "ryException.h"
#include "ryStringList.h"

#include <atomic>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Atomic because any thread may derive. Derive raises it before deriving, so a failed derivation
// is counted too.
std::atomic<int64_t> sDerivations{0};

// A well-formed hash of the default cost that no secret is known to match: checking against it
// takes as long as checking a real one.
const char* const kDummyHash = "pbkdf2-sha256$100000$bW9ydmFuYS1kdW1teS0wMQ==$"
                               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

} // namespace

ryString CredentialHash::Create(const ryString& secret, int32_t iterations) {
    // The same limits as in Parse, so Parse accepts the count of every text Create writes.
    if (iterations < 1 || iterations > kMaxIterations)
        ThrowException(-1, "Iteration count out of range", "CredentialHash::Create()");
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1)
        ThrowException(-1, "No random bytes", "CredentialHash::Create() RAND_bytes()");
    ryString saltBytes;
    saltBytes.Assign(salt, sizeof salt);
    ryString saltText;
    saltText.EncodeBase64(salt, sizeof salt);
    ryString hash = Derive(secret, saltBytes, iterations);
    ryString hashText;
    hashText.EncodeBase64(hash.GetText(), hash.GetLength());
    ryString text;
    // Neither the scheme, the number nor the Base64 alphabet contains '$', which keeps the four
    // fields apart for Parse.
    text.Format("%s$%d$%s$%s", kScheme, iterations, saltText.GetText(), hashText.GetText());
    return text;
}

bool CredentialHash::Verify(const ryString& secret, const char* hashText) {
    Parts parts;
    // A malformed text matches nothing and costs no derivation.
    if (!Parse(hashText, parts))
        return false;
    ryString hash = Derive(secret, parts.salt, parts.iterations);
    // Both buffers are exactly kHashBytes long: Derive's by its array, the parsed one by
    // DecodeExact. CRYPTO_memcmp takes the same time wherever they differ.
    return CRYPTO_memcmp(hash.GetText(), parts.hash.GetText(), kHashBytes) == 0;
}

void CredentialHash::VerifyDummy(const ryString& secret) {
    // The result is of no use; the time spent is the point.
    (void)Verify(secret, kDummyHash);
}

int64_t CredentialHash::GetDerivationCount() {
    return sDerivations.load();
}

bool CredentialHash::IsWellFormed(const char* hashText) {
    Parts parts;
    return Parse(hashText, parts);
}

void CredentialHash::ReleaseThreadState() {
    OPENSSL_thread_stop();
}

bool CredentialHash::Parse(const char* hashText, Parts& parts) {
    ryStringList pieces;
    ryString(hashText).Split(pieces, '$');
    // Exactly four pieces; an extra or a missing '$' rejects the text.
    if (pieces.GetCount() != 4)
        return false;
    const ryString* piece[4];
    int32_t count = 0;
    for (const ryString* text : pieces)
        piece[count++] = text;
    const ryString& scheme = *piece[0];
    const ryString& iterations = *piece[1];
    const ryString& salt = *piece[2];
    const ryString& hash = *piece[3];
    // At most eight digits keep ToInt below 100000000, well inside int32_t, before the range
    // check.
    if (scheme != kScheme || !iterations.ConsistsOf("0123456789") || iterations.GetLength() > 8)
        return false;
    parts.iterations = iterations.ToInt();
    if (parts.iterations < 1 || parts.iterations > kMaxIterations)
        return false;
    return DecodeExact(salt, kSaltBytes, parts.salt) && DecodeExact(hash, kHashBytes, parts.hash);
}

bool CredentialHash::DecodeExact(const ryString& text, int32_t expectedLength, ryString& bytes) {
    // The length check alone would accept a text whose trailing junk the decoder skipped; the
    // re-encoding below rejects it.
    if (bytes.DecodeBase64(text.GetText()) != expectedLength)
        return false;
    // The decoder stops quietly at a foreign character: only a text that encodes back to
    // itself was read whole.
    ryString again;
    again.EncodeBase64(bytes.GetText(), bytes.GetLength());
    return again == text;
}

ryString CredentialHash::Derive(const ryString& secret, const ryString& salt, int32_t iterations) {
    ++sDerivations;
    unsigned char hash[kHashBytes];
    // The secret's length is passed explicitly, so the derivation is not cut short at a zero byte.
    // A library failure raises rather than returning an unfilled hash.
    if (PKCS5_PBKDF2_HMAC(secret.GetText(), secret.GetLength(),
                          reinterpret_cast<const unsigned char*>(salt.GetText()), salt.GetLength(),
                          iterations, EVP_sha256(), sizeof hash, hash) != 1)
        ThrowException(-1, "Key derivation failed", "CredentialHash::Derive() PKCS5_PBKDF2_HMAC()");
    ryString bytes;
    bytes.Assign(hash, sizeof hash);
    return bytes;
}
