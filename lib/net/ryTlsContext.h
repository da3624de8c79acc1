#pragma once

#include "ryString.h"

#include <memory>
#include <openssl/types.h>

// The TLS settings a socket's connections start from: OpenSSL's context (TLS 1.2 at least),
// for the client side with the way it trusts servers (a pinned certificate fingerprint, or
// certificate authorities), for the server side with its key and certificate chain. Each
// connection takes a handle of its own from it (ryTlsChannel::Attach); a connection outlives
// a context freed meanwhile.
// Threads: changed only by the thread that owns its socket; connections made from it may be
// used on other threads (OpenSSL counts and locks what they share). IsAvailable: any thread.
class ryTlsContext {
public:
    ryTlsContext() = default;
    ryTlsContext(const ryTlsContext&) = delete;
    ryTlsContext& operator=(const ryTlsContext&) = delete;
    ~ryTlsContext();

    // Whether OpenSSL could be initialised in this process; the first call initialises it.
    static bool IsAvailable();

    // Creates the context unless there is one (which is kept with its settings). Key and
    // certificate chain are PEM files; null or empty: none. A client checks the server's
    // certificate. Raises -1 "Error SSL" at the OpenSSL call that failed; nothing is then kept.
    void Create(const char* keyFile, const char* certificateFile, bool client);
    bool IsCreated() const { return mContext != nullptr; }
    // Drops the context and its settings.
    void Free();

    // A client trusts the certificates that chain to caFile (PEM), or with null or empty to
    // the system's trust store. False when they cannot be loaded.
    bool TrustAuthorities(const char* caFile);
    // A client accepts exactly the certificate with this fingerprint (as the user wrote it;
    // empty: none) and checks nothing else.
    void PinFingerprint(const char* fingerprint) { mPinnedFingerprint = fingerprint; }
    const ryString& GetPinnedFingerprint() const { return mPinnedFingerprint; }

    // OpenSSL's context, for the connections made from it; null until created.
    SSL_CTX* GetHandle() const { return mContext; }

private:
    SSL_CTX* mContext = nullptr;
    ryString mPinnedFingerprint;
};
