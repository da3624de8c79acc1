#pragma once

#include "ryEventClient.h"
#include "ryTlsChannel.h"
#include "ryTlsContext.h"

#include <netinet/in.h>

// What the TCP and UDP sockets share: one IPv4 descriptor (-1 while closed), the event loop it
// registers with while open (null: synchronous use only), socket options, and the TLS settings
// and connection, which the socket drives and waits for.
// Threads: a socket belongs to the thread of its event loop, or to the one task that uses it
// synchronously; it is not locked. GetLocalHostname, CertificateFingerprint and
// FingerprintsMatch may be called from any thread.
class rySockBase : public ryEventClient {
public:
    // The first construction in the process sets SIGPIPE to be ignored and initialises the TLS
    // library. The loop (if any) must outlive the socket, which leaves it on Close.
    explicit rySockBase(ryEventLoop* loop);
    ~rySockBase() override;

    // Nothing when closed. Otherwise CloseEvent, the TLS close notice (after a finished
    // handshake) and the TLS handle freed, shutdown, close, and the socket leaves its event
    // loop.
    void Close();
    bool IsOpen() const { return mSocket != -1; }
    int GetPort() const { return mPort; }
    // The local IPv4 address that Listen (TCP) or Open (UDP) binds; all interfaces until set.
    // Throws -1 "Invalid IP-Address %s" for a text that is not a dotted IPv4 address.
    void SetBindAddress(const char* address);
    int GetDescriptor() const { return mSocket; }
    // A descriptor whose readability ends every blocking wait of this socket (connect, TLS
    // handshake, reads and writes) with -1 "Cancelled"; -1: none. A worker passes its loop's
    // stop descriptor, so that a stop request ends a request in progress at once.
    void SetCancelDescriptor(int descriptor) { mCancelDescriptor = descriptor; }
    ryEventLoop* GetEventLoop() const { return mEventLoop; }
    // Hands an open socket to another loop (null: none), from the thread that owns both while
    // neither runs; it leaves its old loop and, when open, joins the new one.
    void SetEventLoop(ryEventLoop* loop);

    bool IsSSLAvailable() const { return ryTlsContext::IsAvailable(); }
    // Whether this socket has TLS settings for its next connections or a TLS connection now.
    bool IsSSLEnabled() const { return mTlsContext.IsCreated() || mTlsChannel.IsAttached(); }
    bool IsSSLConnected() const { return mTlsChannel.IsConnected(); }

    // The TLS context of this socket (ryTlsContext::Create): the client side, or the server
    // side with its key and certificate chain. An existing context is kept. Enables TLS for
    // the connections that follow. Raises -1 "rySockBase::CreateSSLContext" when the process
    // has no TLS.
    void CreateSSLContext(const char* keyFile, const char* certificateFile, bool client);
    // A TLS handle from context (this socket's own, or the one of the listener that accepted
    // the connection) for the connected descriptor; the handshake follows on first use.
    void AttachSSL(const ryTlsContext& context);

    // As the free functions of ryTlsFingerprint.h.
    static ryString CertificateFingerprint(const char* pemFile);
    static bool FingerprintsMatch(const char* a, const char* b);

    static ryString GetLocalHostname();

    // With raise clear a failure returns false instead of throwing.
    bool SetTcpNoDelay(bool on, bool raise);
    bool SetKeepAlive(bool on, bool raise);
    // tos is the type-of-service byte.
    bool SetPriority(int tos, bool raise);

    // "%d.%d.%d.%d" of an address in network order.
    static ryString FormatAddress(const in_addr& address);

protected:
    // Runs at the start of every Close, while the descriptor is still open.
    virtual void CloseEvent() {}

    bool SetOption(int level, int option, int value, bool raise, const char* where);
    // poll on the descriptor for events: the returned events, 0 after timeoutMs without any,
    // -1 with errno set on failure. A timeout below -1 waits for ever; EINTR waits again. A
    // readable cancel descriptor raises -1 "Cancelled".
    int Poll(short events, int32_t timeoutMs) const;
    // Clears O_NONBLOCK for a blocking call and returns the old flags for RestoreFlags.
    int ClearNonBlocking();
    void RestoreFlags(int flags);
    void SetNonBlocking();

    // IPv4 address of a host name through getaddrinfo (thread-safe, so no lock is needed):
    // 0, or the resolver's error code for ThrowResolverError.
    static int ResolveHost(const char* host, in_addr& address);
    [[noreturn]] static void ThrowResolverError(int code, const char* where);

    ryEventLoop* mEventLoop;
    int mSocket = -1;
    int mCancelDescriptor = -1;
    // The TLS settings of this socket's connections: not created while plain, and for
    // accepted connections, which take their listener's. A live connection keeps its handle
    // when they are dropped.
    ryTlsContext mTlsContext;
    // The TLS side of the current connection: attached while it is a TLS one, released when
    // it closes. Its handshake is done when an outgoing connection's Open has finished it, or
    // when an accepted one's has finished inside a read.
    ryTlsChannel mTlsChannel;
    // Host order. For a listening socket 0 means any port until Listen stores the one assigned.
    int mPort = 0;
    in_addr mBindAddress{htonl(INADDR_ANY)};
};
