// ryRijndael throughput in ECB over one 64 KB buffer, as the tunnels use it for every datagram,
// beside OpenSSL's AES-128-ECB on the same buffer. Prints its figures; run with ./run bench.
// OPENSSL_ia32cap="~0x200000200000000" compares against OpenSSL without the AES instructions.
#include "ryRijndael.h"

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

Figures Rijndael(const unsigned char* key, int32_t blockLength, std::vector<unsigned char>& data) {
    ryRijndael cipher;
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
bool OutputsAgree(const unsigned char* key, const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> ours(plain.size()), theirs(plain.size());
    ryRijndael cipher;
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
    printf("ryRijndael and OpenSSL AES-128-ECB agree on the buffer: %s\n",
           OutputsAgree(key, data) ? "yes" : "NO");

    Figures aes = Rijndael(key, 16, data);
    Figures wide = Rijndael(key, 32, data);
    Figures reference = OpenSsl(key, data);
    printf("ECB over a %d KB buffer, MB/s          encrypt   decrypt\n", kBufferSize / 1024);
    printf("ryRijndael key 16, block 16     %9.1f %9.1f\n", aes.encrypt, aes.decrypt);
    printf("ryRijndael key 16, block 32     %9.1f %9.1f\n", wide.encrypt, wide.decrypt);
    printf("OpenSSL EVP AES-128-ECB         %9.1f %9.1f\n", reference.encrypt, reference.decrypt);
    printf("OpenSSL / ryRijndael 16/16      %9.2f %9.2f\n", reference.encrypt / aes.encrypt,
           reference.decrypt / aes.decrypt);
    printf("OpenSSL / ryRijndael 16/32      %9.2f %9.2f\n", reference.encrypt / wide.encrypt,
           reference.decrypt / wide.decrypt);
    return 0;
}
