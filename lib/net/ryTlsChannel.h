#pragma once

#include "ryString.h"

#include <openssl/types.h>

class ryTlsContext;

// One TLS connection over a connected TCP descriptor: OpenSSL's handle for it, whether its
// handshake is done, and the steps of the connection (handshake, read, write, close notice).
// The socket owns the descriptor and does all the waiting: every step returns at once and
// says whether it needs the descriptor readable or writable before it is tried again.
// Threads: the thread that owns its socket.
class ryTlsChannel {
public:
    enum class Status {
        kDone,
        kWantRead,
        kWantWrite,
        // The peer ended the connection, with or without a close notice.
        kClosed,
        kFailed,
    };
    // What one step did: for kDone the bytes read or written, otherwise OpenSSL's code for
    // the outcome (SSL_get_error), which error texts quote.
    struct Result {
        Status status;
        int32_t count;
        int error;
        bool Waits() const { return status == Status::kWantRead || status == Status::kWantWrite; }
    };

    ryTlsChannel() = default;
    ryTlsChannel(const ryTlsChannel&) = delete;
    ryTlsChannel& operator=(const ryTlsChannel&) = delete;
    ~ryTlsChannel();

    // A new handle from context for the connected descriptor, replacing one held before;
    // the side (client or server) is the context's. Raises -1 "Error SSL" at "SSL_new", or
    // "SSL-FehlerNr.: %d" at "SSL_set_fd"; then no handle is held.
    void Attach(const ryTlsContext& context, int descriptor);
    bool IsAttached() const { return mSSL != nullptr; }
    // Whether the handshake has finished.
    bool IsConnected() const { return mConnected; }
    // Frees the handle; with notifyPeer a finished handshake is ended with a close notice
    // first (never after a fatal TLS error).
    void Release(bool notifyPeer);

    // Client side, before the handshake: names host to the server (a host name, not an
    // address) and, unless a fingerprint was pinned, requires its certificate to be valid for
    // host (host name or IPv4 address). Raises -1 "Error SSL" at the OpenSSL call that failed.
    void ExpectServer(const char* host);
    // One step of the client or server handshake.
    Result Connect();
    Result Accept();
    // After the client handshake: true without a pinned fingerprint or when the server's
    // certificate has it; otherwise false, and failure says what was expected and found.
    bool CheckPinnedFingerprint(ryString& failure) const;

    Result Read(char* buffer, int32_t room);
    Result Write(const char* data, int32_t length);
    // Whether OpenSSL holds decrypted bytes, which poll on the descriptor cannot see.
    bool HasPending() const;
    // What a step that failed with error (Result::error) says, in English. Call it right
    // after the step: it reads errno and OpenSSL's error queue.
    ryString DescribeFailure(int error) const;

private:
    Result Outcome(int result) const;

    SSL* mSSL = nullptr;
    bool mConnected = false;
    // Copied from the context at Attach: the settings may change while a connection lives.
    ryString mPinnedFingerprint;
};
