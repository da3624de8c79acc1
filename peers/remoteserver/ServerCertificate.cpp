/*
 * Creates and checks the remote server's TLS key and self-signed certificate files in a data
 * folder. Ensure makes the folder if needed, has CheckFolder refuse one that another user could
 * change, and returns early when both files exist as regular files. Otherwise Create generates an
 * EC P-256 key, has MakeCertificate build and sign the certificate, and writes the key and then
 * the certificate, each through WriteFile's temporary file and rename. Every OpenSSL failure
 * becomes an exception through ThrowSsl, and Owned frees each OpenSSL object or closes each FILE
 * however the scope is left.
 */
#include "ServerCertificate.h"

#include "ryException.h"
#include "ryRandom.h"
#include "rySockBase.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One deleter overloaded per type, so a single Owned template serves the key, certificate,
// extension, number and file, and each is released when a throw unwinds past it.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(FILE* file) const { fclose(file); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Takes the oldest error in OpenSSL's queue for the text, keeps the generic text when the queue is
// empty, and clears the queue so a later failure does not report a stale error.
[[noreturn]] void ThrowSsl(const char* where) {
    char text[256] = "OpenSSL error";
    unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    ThrowException(-1, text, where);
}

// The OpenSSL setters used here return 1 on success, so 0 and negative results are both raised.
void Check(int result, const char* where) {
    if (result != 1)
        ThrowSsl(where);
}

// The context names the certificate as both issuer and subject, as it is self-signed; the
// extension is appended after any others (-1).
void AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value)));
    if (!extension)
        ThrowSsl("ServerCertificate::Create() X509V3_EXT_conf_nid()");
    Check(X509_add_ext(certificate, extension.get(), -1),
          "ServerCertificate::Create() X509_add_ext()");
}

Owned<X509> MakeCertificate(EVP_PKEY* key, const char* hostName, int validDays) {
    Owned<X509> certificate(X509_new());
    Owned<BIGNUM> serial(BN_new());
    if (!certificate || !serial)
        ThrowSsl("ServerCertificate::Create() X509_new()");
    // The version is zero-based, so 2 means X.509 v3, which the extensions added below require.
    Check(X509_set_version(certificate.get(), 2), "ServerCertificate::Create() X509_set_version()");
    // 63 random bits with the top bit not forced, so the serial is positive and fits in 8 bytes.
    Check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY),
          "ServerCertificate::Create() BN_rand()");
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        ThrowSsl("ServerCertificate::Create() BN_to_ASN1_INTEGER()");
    // notBefore is now and notAfter adds the days in seconds, computed as long: 1825 days × 86400
    // = 157,680,000 seconds.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), long(validDays) * 86400L))
        ThrowSsl("ServerCertificate::Create() X509_gmtime_adj()");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(hostName), -1, -1, 0),
          "ServerCertificate::Create() X509_NAME_add_entry_by_txt()");
    // The issuer is the subject's own name, which makes the certificate self-signed.
    Check(X509_set_issuer_name(certificate.get(), name),
          "ServerCertificate::Create() X509_set_issuer_name()");
    Check(X509_set_pubkey(certificate.get(), key), "ServerCertificate::Create() X509_set_pubkey()");
    ryString names("DNS:localhost,IP:127.0.0.1");
    if (ryString(hostName) != "localhost")
        names.AppendFormat(",DNS:%s", hostName);
    AddExtension(certificate.get(), NID_subject_alt_name, names.GetText());
    AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    // X509_sign returns the signature's size rather than 1, so only a result of 0 or less is a
    // failure and Check cannot be used.
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        ThrowSsl("ServerCertificate::Create() X509_sign()");
    return certificate;
}

// A new file next to path under a fresh random name, created exclusively and never through a
// symbolic link, so nothing planted in the folder can redirect what is written. Its name goes
// to temporary.
int CreateTemporary(const ryString& path, mode_t mode, ryString& temporary) {
    // Only a name collision (EEXIST) leads to another try; any other error returns -1 at once with
    // errno set by open. After 8 collisions it returns -1 with errno EEXIST.
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char random[8];
        ryRandom::Fill(random, sizeof random);
        // The name is path, a dot and 16 hex digits from the 8 random bytes.
        temporary.Format("%s.", path.GetText());
        for (unsigned char byte : random)
            temporary.AppendFormat("%02x", byte);
        int fd =
            open(temporary.GetText(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes through a temporary file and renames it, so a reader never finds half a file.
template <class WritePem>
void WriteFile(const ryString& path, mode_t mode, WritePem writePem) {
    ryString temporary;
    int fd = CreateTemporary(path, mode, temporary);
    if (fd < 0)
        ThrowErrno("ServerCertificate::Create() open()");
    // The umask must not widen nor narrow what the file needs.
    Owned<FILE> file(fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr);
    // errno is saved before close and unlink can change it; the descriptor is closed here because
    // no FILE owns it yet.
    if (!file) {
        int error = errno;
        close(fd);
        unlink(temporary.GetText());
        ThrowError(error, "ServerCertificate::Create() fdopen()");
    }
    // The PEM writers return 1 on success. fclose also flushes buffered output, so a failed close
    // counts as a failed write; release keeps Owned from closing the file a second time.
    bool written = writePem(file.get()) == 1;
    bool closed = fclose(file.release()) == 0;
    if (!written || !closed) {
        unlink(temporary.GetText());
        ThrowSsl("ServerCertificate::Create() PEM_write()");
    }
    // The temporary file sits in the same folder as path, so rename replaces any existing file in
    // one step.
    if (rename(temporary.GetText(), path.GetText()) != 0) {
        int error = errno;
        unlink(temporary.GetText());
        ThrowError(error, "ServerCertificate::Create() rename()");
    }
}

// stat follows symbolic links; a missing path or one that is not a regular file counts as absent.
bool IsFile(const ryString& path) {
    struct stat info;
    return stat(path.GetText(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

ServerCertificate::ServerCertificate(const char* folder) : mFolder(folder) {
    mKeyFile.Format("%s/server.key", folder);
    mCertificateFile.Format("%s/server.crt", folder);
}

// mkdir applies 0700 only to a new folder; an existing one keeps its mode and is judged by
// CheckFolder. When just one of the two files exists, both are created anew.
bool ServerCertificate::Ensure(const char* hostName) const {
    if (mkdir(mFolder.GetText(), 0700) != 0 && errno != EEXIST)
        ThrowErrno("ServerCertificate::Ensure() mkdir()");
    CheckFolder();
    if (IsFile(mKeyFile) && IsFile(mCertificateFile))
        return false;
    Create(hostName);
    return true;
}

// The folder must be a directory, owned by the process's effective user, with no write permission
// for group or others.
void ServerCertificate::CheckFolder() const {
    struct stat info;
    if (stat(mFolder.GetText(), &info) != 0)
        ThrowErrno("ServerCertificate::Ensure() stat()");
    const char* problem = nullptr;
    if (!S_ISDIR(info.st_mode))
        problem = "is not a folder";
    else if (info.st_uid != geteuid())
        problem = "belongs to another user";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = "can be written by others (chmod go-w)";
    if (!problem)
        return;
    // Whoever may write there could swap the key or certificate, or redirect their writing.
    ryString text;
    text.Format("The data folder %s %s", mFolder.GetText(), problem);
    ThrowException(-1, text.GetText(), "ServerCertificate::Ensure()");
}

// The key is written with mode 0600 before the certificate, which gets mode 0644.
void ServerCertificate::Create(const char* hostName) const {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key)
        ThrowSsl("ServerCertificate::Create() EVP_EC_gen()");
    Owned<X509> certificate = MakeCertificate(key.get(), hostName, kValidDays);
    WriteFile(mKeyFile, 0600, [&key](FILE* file) {
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    WriteFile(mCertificateFile, 0644,
              [&certificate](FILE* file) { return PEM_write_X509(file, certificate.get()); });
}

// Reads the certificate file on every call; nothing is cached.
ryString ServerCertificate::GetFingerprint() const {
    return rySockBase::CertificateFingerprint(mCertificateFile.GetText());
}
