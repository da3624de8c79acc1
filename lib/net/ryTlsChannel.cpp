/*
 * Runs one OpenSSL connection over a descriptor without blocking. Attach makes a handle from a
 * context and sets its side, ExpectServer sets the client's name and verification, Connect,
 * Accept, Read and Write each make one OpenSSL call and map its result through Outcome, and
 * Release frees the handle. Each of those four steps clears OpenSSL's error queue first, so
 * Outcome and DescribeFailure see only that step's errors. The fingerprint copied at Attach turns
 * chain verification off in ExpectServer and is checked afterwards by CheckPinnedFingerprint.
 */
#include "ryTlsChannel.h"

#include "ryException.h"
#include "ryTlsContext.h"
#include "ryTlsFingerprint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

[[noreturn]] void ThrowSetupFailure(const char* where) {
    // Empties the queue so a later step's SSL_get_error does not read this failure's entries.
    ERR_clear_error();
    ThrowException(-1, "Error SSL", where);
}

ryTlsChannel::Result Done(int count) {
    return {ryTlsChannel::Status::kDone, int32_t(count), SSL_ERROR_NONE};
}

} // namespace

ryTlsChannel::~ryTlsChannel() {
    Release(false);
}

void ryTlsChannel::Attach(const ryTlsContext& context, int descriptor) {
    // Frees an earlier handle without a close notice, so Attach may be called again on the same
    // channel.
    Release(false);
    mSSL = SSL_new(context.GetHandle());
    if (!mSSL)
        ThrowSetupFailure("SSL_new");
    if (SSL_set_fd(mSSL, descriptor) != 1) {
        ryString text;
        // Reads SSL_get_error while the handle still exists; Release below frees it.
        text.Format("SSL-FehlerNr.: %d", SSL_get_error(mSSL, -1));
        Release(false);
        ThrowException(-1, text.GetText(), "SSL_set_fd");
    }
    // The side comes from the context's method; fixing the state here lets the first Connect or
    // Accept start the matching handshake.
    if (SSL_is_server(mSSL))
        SSL_set_accept_state(mSSL);
    else
        SSL_set_connect_state(mSSL);
    mPinnedFingerprint = context.GetPinnedFingerprint();
}

void ryTlsChannel::Release(bool notifyPeer) {
    if (mSSL) {
        // A close notice is sent only after a finished handshake; one SSL_shutdown call sends it
        // without waiting for the peer's reply, and its result is ignored.
        if (notifyPeer && SSL_is_init_finished(mSSL))
            SSL_shutdown(mSSL);
        SSL_free(mSSL);
        mSSL = nullptr;
        ERR_clear_error();
    }
    mConnected = false;
}

void ryTlsChannel::ExpectServer(const char* host) {
    if (!host)
        host = "";
    in_addr numeric{};
    // SNI may carry only a name, so a dotted IPv4 address or an empty host sends none.
    const bool isAddress = inet_pton(AF_INET, host, &numeric) == 1;
    if (!isAddress && *host && SSL_set_tlsext_host_name(mSSL, host) != 1)
        ThrowSetupFailure("SSL_set_tlsext_host_name()");
    if (!mPinnedFingerprint.IsEmpty()) {
        // The pin replaces chain and name: this is how a self-signed server is trusted.
        SSL_set_verify(mSSL, SSL_VERIFY_NONE, nullptr);
        return;
    }
    int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(mSSL), host)
                        : SSL_set1_host(mSSL, host);
    if (set != 1)
        ThrowSetupFailure("SSL_set1_host()");
}

ryTlsChannel::Result ryTlsChannel::Connect() {
    ERR_clear_error();
    int result = SSL_connect(mSSL);
    // Any result but 1 (0 or negative) goes to Outcome; mConnected is set only by a finished
    // handshake.
    if (result != 1)
        return Outcome(result);
    mConnected = true;
    return Done(0);
}

ryTlsChannel::Result ryTlsChannel::Accept() {
    ERR_clear_error();
    int result = SSL_accept(mSSL);
    if (result != 1)
        return Outcome(result);
    mConnected = true;
    return Done(0);
}

bool ryTlsChannel::CheckPinnedFingerprint(ryString& failure) const {
    if (mPinnedFingerprint.IsEmpty())
        return true;
    X509* certificate = mSSL ? SSL_get0_peer_certificate(mSSL) : nullptr;
    ryString got = certificate ? FingerprintOf(certificate) : ryString("none");
    if (FingerprintsMatch(got.GetText(), mPinnedFingerprint.GetText()))
        return true;
    failure.Format("TLS certificate fingerprint mismatch (expected %s, got %s)",
                   mPinnedFingerprint.GetText(), got.GetText());
    return false;
}

ryTlsChannel::Result ryTlsChannel::Read(char* buffer, int32_t room) {
    ERR_clear_error();
    int got = SSL_read(mSSL, buffer, room);
    return got > 0 ? Done(got) : Outcome(got);
}

ryTlsChannel::Result ryTlsChannel::Write(const char* data, int32_t length) {
    ERR_clear_error();
    int sent = SSL_write(mSSL, data, length);
    return sent > 0 ? Done(sent) : Outcome(sent);
}

ryTlsChannel::Result ryTlsChannel::Outcome(int result) const {
    // SSL_ERROR_SYSCALL counts as kClosed, as a reset or an end without close notice does;
    // DescribeFailure still tells them apart through errno.
    int error = SSL_get_error(mSSL, result);
    Status status = Status::kFailed;
    if (error == SSL_ERROR_WANT_READ)
        status = Status::kWantRead;
    else if (error == SSL_ERROR_WANT_WRITE)
        status = Status::kWantWrite;
    else if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL)
        status = Status::kClosed;
    return {status, 0, error};
}

bool ryTlsChannel::HasPending() const {
    return mSSL && SSL_pending(mSSL) > 0;
}

ryString ryTlsChannel::DescribeFailure(int error) const {
    // Saved before the OpenSSL calls below can change errno.
    const int systemError = errno;
    ryString text;
    // With a pinned fingerprint the verify mode is SSL_VERIFY_NONE, so this branch applies only to
    // chain and name checks.
    if (error == SSL_ERROR_SSL && mSSL && (SSL_get_verify_mode(mSSL) & SSL_VERIFY_PEER)) {
        long result = SSL_get_verify_result(mSSL);
        if (result != X509_V_OK) {
            text.Format("TLS certificate verification failed: %s",
                        X509_verify_cert_error_string(result));
            return text;
        }
    }
    // Peeking leaves the entry queued; a code without a registered reason string falls back to its
    // full text form.
    if (unsigned long code = ERR_peek_error()) {
        const char* reason = ERR_reason_error_string(code);
        char buffer[256];
        if (!reason) {
            ERR_error_string_n(code, buffer, sizeof buffer);
            reason = buffer;
        }
        text.Format("TLS error: %s", reason);
    } else if (error == SSL_ERROR_SYSCALL && systemError != 0) {
        text.Format("TLS connection failed: %s", ErrorText(systemError).GetText());
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        text = "TLS connection closed by the peer";
    } else {
        text.Format("TLS error %d", error);
    }
    return text;
}
