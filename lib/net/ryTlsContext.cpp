/*
 * Builds and releases the OpenSSL context that a socket's TLS connections start from. Create
 * assembles the context in a unique_ptr, so a failure raised by ThrowSetupFailure at any step from
 * SSL_CTX_new through the key checks frees it. Only a fully configured context reaches mContext.
 * Free releases the context and also forgets the pinned fingerprint; the destructor runs it.
 * IsAvailable initialises the library once per process, and TrustAuthorities does nothing until
 * Create has made a context.
 */
#include "ryTlsContext.h"

#include "ryException.h"

#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Deleter for the unique_ptr in Create, so that a context which failed part-way is freed when the
// exception leaves the function.
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Clears OpenSSL's thread-local error queue before raising, so the failed call's entries are not
// read later by an unrelated call on this thread; where names the failing step for the exception.
[[noreturn]] void ThrowSetupFailure(const char* where) {
    ERR_clear_error();
    ThrowException(-1, "Error SSL", where);
}

// A key or chain is loaded only when its name is non-null and non-empty. Their match is checked
// only when both were given, since the check needs a key and a certificate in the context.
void LoadKeyAndCertificate(SSL_CTX* context, const char* keyFile, const char* certificateFile) {
    const bool withKey = keyFile && *keyFile;
    const bool withCertificate = certificateFile && *certificateFile;
    if (withKey && SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) != 1)
        ThrowSetupFailure("SSL_CTX_use_RSAPrivateKey_file()");
    if (withCertificate && SSL_CTX_use_certificate_chain_file(context, certificateFile) != 1)
        ThrowSetupFailure("SSL_CTX_use_certificate_file()");
    if (withKey && withCertificate && SSL_CTX_check_private_key(context) != 1)
        ThrowSetupFailure("SSL_CTX_check_private_key()");
}

} // namespace

ryTlsContext::~ryTlsContext() {
    Free();
}

bool ryTlsContext::IsAvailable() {
    // call_once makes the initialisation run exactly once, even when several threads ask at the
    // same time; later calls only read the stored result.
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        available =
            OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) == 1;
    });
    return available;
}

void ryTlsContext::Create(const char* keyFile, const char* certificateFile, bool client) {
    // An existing context is kept unchanged: a second Create with other files or for the other
    // side has no effect until Free.
    if (mContext)
        return;
    std::unique_ptr<SSL_CTX, ContextFree> context(
        SSL_CTX_new(client ? TLS_client_method() : TLS_server_method()));
    if (!context)
        ThrowSetupFailure("SSL_CTX_new()");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // Frames carry their own terminator, so a connection cut without a close notice loses no
    // frame unnoticed: it counts as closed by the peer.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Non-blocking writes report each record sent and retry from the write buffer, which moves
    // as it grows.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    LoadKeyAndCertificate(context.get(), keyFile, certificateFile);
    if (client)
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Ownership passes to mContext only here, after every step has succeeded, so a thrown failure
    // leaves the object without a context.
    mContext = context.release();
}

void ryTlsContext::Free() {
    SSL_CTX_free(mContext);
    mContext = nullptr;
    mPinnedFingerprint.Clear();
}

bool ryTlsContext::TrustAuthorities(const char* caFile) {
    if (!mContext)
        return false;
    // An empty or null name selects the system's default trust locations instead of a file.
    int loaded = caFile && *caFile ? SSL_CTX_load_verify_locations(mContext, caFile, nullptr)
                                   : SSL_CTX_set_default_verify_paths(mContext);
    if (loaded == 1)
        return true;
    // The failed load's errors are dropped so that they do not surface at the next OpenSSL call;
    // the caller only sees false.
    ERR_clear_error();
    return false;
}
