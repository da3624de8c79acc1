#pragma once

#include "ryEventClient.h"

#include <netinet/in.h>

// What the TCP and UDP sockets share: one IPv4 descriptor (-1 while closed), the event loop it
// registers with while open (null: synchronous use only), socket options and the TLS state.
// Threads: a socket belongs to the thread of its event loop, or to the one task that uses it
// synchronously; it is not locked. GetLocalHostname may be called from any thread.
class rySockBase : public ryEventClient {
public:
    // The first construction in the process sets SIGPIPE to be ignored. The loop (if any) must
    // outlive the socket, which leaves it on Close.
    explicit rySockBase(ryEventLoop* loop);
    ~rySockBase() override;

    // Nothing when closed. Otherwise CloseEvent, shutdown, close, and the socket leaves its
    // event loop.
    void Close();
    bool IsOpen() const { return mSocket != -1; }
    int GetPort() const { return mPort; }
    // The local IPv4 address that Listen (TCP) or Open (UDP) binds; all interfaces until set.
    // Throws -1 "Invalid IP-Address %s" for a text that is not a dotted IPv4 address.
    void SetBindAddress(const char* address);
    int GetDescriptor() const { return mSocket; }
    ryEventLoop* GetEventLoop() const { return mEventLoop; }

    bool IsSSLAvailable() const { return mSSLAvailable; }
    bool IsSSLEnabled() const { return mSSLEnabled; }
    bool IsSSLConnected() const { return mSSLConnected; }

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
    // -1 with errno set on failure. A timeout below -1 waits for ever; EINTR waits again.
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
    // TLS seams: the context of this socket and the handle of its current connection (both
    // null while plain), whether the library is loaded in this process, whether this socket
    // uses it and whether the handshake is done.
    void* mSSLContext = nullptr;
    void* mSSL = nullptr;
    bool mSSLAvailable = false;
    bool mSSLEnabled = false;
    bool mSSLConnected = false;
    // Host order. For a listening socket 0 means any port until Listen stores the one assigned.
    int mPort = 0;
    in_addr mBindAddress{htonl(INADDR_ANY)};
};
