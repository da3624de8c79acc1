/*
 * Turns certificates into SHA-256 fingerprint texts and compares such texts. FingerprintOf
 * hex-encodes the digest with colons between bytes. CertificateFingerprint reads the first PEM
 * certificate of a file, raises when the file cannot be read or holds none, and passes the
 * certificate to FingerprintOf. NormaliseFingerprint strips colons and upper-cases the digits, so
 * FingerprintsMatch compares texts however they were written.
 */
#include "ryTlsFingerprint.h"

#include "ryException.h"

#include <cctype>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

} // namespace

bool NormaliseFingerprint(const char* text, ryString& hex) {
    hex.Clear();
    // Colons are skipped wherever they stand, so "ab:cd", "ABCD" and "a:bcd" all become "ABCD"; a
    // text of colons only leaves hex empty and returns false.
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == ':')
            continue;
        if (!isxdigit(static_cast<unsigned char>(*c)))
            return false;
        hex.AppendChar(char(toupper(static_cast<unsigned char>(*c))));
    }
    return !hex.IsEmpty();
}

bool FingerprintsMatch(const char* a, const char* b) {
    ryString first, second;
    // An empty or non-hex text on either side gives false, even when both texts are identical.
    return NormaliseFingerprint(a, first) && NormaliseFingerprint(b, second) && first == second;
}

ryString FingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ryString text;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        ERR_clear_error();
        return text;
    }
    for (unsigned int i = 0; i < length; ++i)
        text.AppendFormat(i ? ":%02X" : "%02X", digest[i]);
    return text;
}

ryString CertificateFingerprint(const char* pemFile) {
    // The where text callers have always seen: the socket's call is how they reach this.
    const char* where = "rySockBase::CertificateFingerprint()";
    ryString text;
    // A null name is tried as an empty one, which cannot be opened and so takes the error path
    // below.
    std::unique_ptr<BIO, BioFree> file(BIO_new_file(pemFile ? pemFile : "", "r"));
    if (!file) {
        ERR_clear_error();
        text.Format("Cannot read the certificate file %s", pemFile ? pemFile : "");
        ThrowException(-1, text.GetText(), where);
    }
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        ERR_clear_error();
        text.Format("No PEM certificate in %s", pemFile);
        ThrowException(-1, text.GetText(), where);
    }
    return FingerprintOf(certificate.get());
}
