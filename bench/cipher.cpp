// ryRijndael throughput in ECB over one 64 KB buffer, as the tunnels use it for every datagram,
// on the processor's AES instructions (also held to 128-bit registers, as on processors without
// 512-bit AES) and on its lookup tables, beside OpenSSL's AES-128-ECB on the same buffer. Prints
// its figures; run with ./run bench.
// OPENSSL_ia32cap="~0x200000200000000" compares against OpenSSL without the AES instructions.
#include "ryRijndael.h"
#include "ryRijndaelAesNi.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <openssl/evp.h>
#include <vector>

namespace {

constexpr int kBufferSize = 64 * 1024;
constexpr double kMinSeconds = 1.0;

double NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Repeats pass over the buffer until kMinSeconds have gone by; MB/s (10^6 bytes).
double Throughput(const std::function<void()>& pass) {
    pass(); // warms caches and tables
    long passes = 0;
    double start = NowSeconds(), elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i)
            pass();
        passes += 16;
        elapsed = NowSeconds() - start;
    } while (elapsed < kMinSeconds);
    return double(passes) * kBufferSize / elapsed / 1e6;
}

struct Figures {
    double encrypt, decrypt;
};

Figures Rijndael(const unsigned char* key, int32_t blockLength, bool aes,
                 std::vector<unsigned char>& data) {
    ryRijndael cipher;
    cipher.UseAesInstructions(aes);
    cipher.MakeKey(key, nullptr, 16, blockLength);
    return {Throughput([&] { cipher.Encrypt(data.data(), data.data(), kBufferSize); }),
            Throughput([&] { cipher.Decrypt(data.data(), data.data(), kBufferSize); })};
}

// One EVP call per pass, as a caller with a whole datagram would make.
void OpenSslPass(EVP_CIPHER_CTX* context, std::vector<unsigned char>& data) {
    int written = 0;
    if (EVP_CipherUpdate(context, data.data(), &written, data.data(), kBufferSize) != 1 ||
        written != kBufferSize)
        fprintf(stderr, "EVP_CipherUpdate failed\n");
}

Figures OpenSsl(const unsigned char* key, std::vector<unsigned char>& data) {
    Figures figures{};
    for (int encrypt = 1; encrypt >= 0; --encrypt) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt);
        EVP_CIPHER_CTX_set_padding(context, 0);
        double mbs = Throughput([&] { OpenSslPass(context, data); });
        (encrypt ? figures.encrypt : figures.decrypt) = mbs;
        EVP_CIPHER_CTX_free(context);
    }
    return figures;
}

// Both must give the same AES-128 cipher text, or the comparison means nothing.
bool OutputsAgree(const unsigned char* key, bool aes, const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> ours(plain.size()), theirs(plain.size());
    ryRijndael cipher;
    cipher.UseAesInstructions(aes);
    cipher.MakeKey(key, nullptr, 16, 16);
    cipher.Encrypt(plain.data(), ours.data(), kBufferSize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    int written = 0;
    EVP_EncryptUpdate(context, theirs.data(), &written, plain.data(), kBufferSize);
    EVP_CIPHER_CTX_free(context);
    return written == kBufferSize && ours == theirs;
}

} // namespace

int main() {
    const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    std::vector<unsigned char> data(kBufferSize);
    for (int i = 0; i < kBufferSize; ++i)
        data[size_t(i)] = static_cast<unsigned char>(i * 131 + 7);
    const bool instructions = ryRijndael::HasAesInstructions();
    printf("AES instructions: %s\n", instructions ? "yes" : "no (both ryRijndael rows on tables)");
    printf("ryRijndael (tables, instructions) and OpenSSL AES-128-ECB agree on the buffer: %s\n",
           OutputsAgree(key, false, data) && OutputsAgree(key, true, data) ? "yes" : "NO");

    const Figures narrowTables = Rijndael(key, 16, false, data);
    const Figures narrowAes = Rijndael(key, 16, true, data);
    const Figures wideTables = Rijndael(key, 32, false, data);
    const Figures wideAes = Rijndael(key, 32, true, data);
    Figures wide128 = wideAes;
#if MORVANA_AESNI
    // The same instructions on 128-bit registers only, as on processors without 512-bit AES.
    ryRijndaelAesNi::UseRegisters512(false);
    wide128 = Rijndael(key, 32, true, data);
    ryRijndaelAesNi::UseRegisters512(true);
#endif
    const Figures reference = OpenSsl(key, data);
    char heading[64];
    snprintf(heading, sizeof heading, "ECB over a %d KB buffer, MB/s", kBufferSize / 1024);
    printf("%-42s %9s %9s\n", heading, "encrypt", "decrypt");
    const struct {
        const char* name;
        const Figures& figures;
    } rows[] = {
        {"ryRijndael 16/16 tables", narrowTables},
        {"ryRijndael 16/16 AES instructions", narrowAes},
        {"ryRijndael 16/32 tables", wideTables},
        {"ryRijndael 16/32 AES instructions", wideAes},
        {"ryRijndael 16/32 AES on 128-bit registers", wide128},
        {"OpenSSL EVP AES-128-ECB", reference},
    };
    for (const auto& row : rows)
        printf("%-42s %9.1f %9.1f\n", row.name, row.figures.encrypt, row.figures.decrypt);
    const struct {
        const char* name;
        const Figures &ours, &theirs;
    } ratios[] = {
        {"ryRijndael 16/16 AES / OpenSSL", narrowAes, reference},
        {"ryRijndael 16/32 AES / OpenSSL", wideAes, reference},
        {"ryRijndael 16/32 AES 128-bit / OpenSSL", wide128, reference},
        {"ryRijndael 16/32 AES / tables", wideAes, wideTables},
    };
    for (const auto& ratio : ratios)
        printf("%-42s %9.2f %9.2f\n", ratio.name, ratio.ours.encrypt / ratio.theirs.encrypt,
               ratio.ours.decrypt / ratio.theirs.decrypt);
    return 0;
}
