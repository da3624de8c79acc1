/*
 * Holds the parts shared by every socket: process-wide setup on construction, the ordered teardown
 * in Close, and small wrappers around setsockopt, fcntl, poll and getaddrinfo. Close, SetEventLoop
 * and the TLS members work together so that an open descriptor is registered with at most the one
 * loop the socket names and is removed from it when closed. Poll is the single blocking wait, and
 * it honours the cancel descriptor. ClearNonBlocking and RestoreFlags are meant to be used as a
 * pair around a blocking call.
 */
#include "rySockBase.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "ryTlsFingerprint.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// std::call_once sets the disposition once even when threads construct sockets at the same time.
// With SIGPIPE ignored, writing to a closed peer yields EPIPE instead of ending the process. If
// the lambda throws, the flag stays unset and the next construction tries again.
void IgnoreSigPipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            ThrowErrno("sigignore(SIGPIPE)");
    });
}

} // namespace

rySockBase::rySockBase(ryEventLoop* loop) : mEventLoop(loop) {
    IgnoreSigPipeOnce();
    // The result is not used; the call is made for the initialisation it performs on first use.
    ryTlsContext::IsAvailable();
}

rySockBase::~rySockBase() {
    Close();
}

void rySockBase::SetEventLoop(ryEventLoop* loop) {
    // The socket leaves the old loop even when it is closed, so no loop keeps a pointer to a
    // socket that has moved on.
    if (mEventLoop)
        mEventLoop->RemoveClient(this, false);
    mEventLoop = loop;
    if (mEventLoop && IsOpen())
        mEventLoop->AddClient(this, false);
}

void rySockBase::Close() {
    if (mSocket == -1)
        return;
    // The steps run in this order on purpose: the subclass hook runs while the descriptor is still
    // valid, and the TLS close notice goes out before shutdown and close make the descriptor
    // unusable. The socket leaves its loop last.
    CloseEvent();
    mTlsChannel.Release(true);
    shutdown(mSocket, SHUT_RDWR);
    close(mSocket);
    mSocket = -1;
    // Only the descriptor in the event handle is cleared; the handle keeps its kind.
    SetEventHandle(-1, GetEventHandle().GetKind());
    if (mEventLoop)
        mEventLoop->RemoveClient(this, false);
}

ryString rySockBase::GetLocalHostname() {
    char name[80] = {};
    // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
    // gethostname truncates it without a terminator.
    if (gethostname(name, sizeof name - 1) != 0)
        ThrowErrno("rySockBase::GetLocalHostname gethostname()");
    return ryString(name);
}

bool rySockBase::SetOption(int level, int option, int value, bool raise, const char* where) {
    if (setsockopt(mSocket, level, option, &value, sizeof value) == 0)
        return true;
    if (raise)
        ThrowErrno(where);
    return false;
}

bool rySockBase::SetTcpNoDelay(bool on, bool raise) {
    return SetOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, raise, "rySockBase::SetTcpNoDelay");
}

bool rySockBase::SetKeepAlive(bool on, bool raise) {
    return SetOption(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0, raise, "rySockBase::SetKeepAlive");
}

bool rySockBase::SetPriority(int tos, bool raise) {
    return SetOption(IPPROTO_IP, IP_TOS, tos, raise, "rySockBase::SetPriority");
}

ryString rySockBase::FormatAddress(const in_addr& address) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    ryString text;
    text.Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

int rySockBase::Poll(short events, int32_t timeoutMs) const {
    if (timeoutMs < -1)
        timeoutMs = -1;
    // The cancel descriptor is watched only when it is set, so count is 1 or 2. It is checked
    // before the socket's events, so a cancel wins even when the socket is also ready.
    pollfd entries[2] = {{mSocket, events, 0}, {mCancelDescriptor, POLLIN, 0}};
    nfds_t count = mCancelDescriptor >= 0 ? 2 : 1;
    for (;;) {
        int ready = poll(entries, count, timeoutMs);
        if (ready > 0 && count == 2 && entries[1].revents)
            throw ryException(-1, "Cancelled", "rySockBase::Poll()");
        if (ready > 0)
            return entries[0].revents;
        // A timeout returns 0. Any error other than EINTR returns -1 with errno left as poll set
        // it. After EINTR, poll is called again with the same timeoutMs.
        if (ready == 0 || errno != EINTR)
            return ready;
    }
}

int rySockBase::ClearNonBlocking() {
    int flags = fcntl(mSocket, F_GETFL);
    int blocking = flags & ~O_NONBLOCK;
    // When F_GETFL fails, the || stops the F_SETFL call. The -1 that is returned is one that
    // RestoreFlags ignores.
    if (flags == -1 || fcntl(mSocket, F_SETFL, blocking) == -1)
        Log(0x8000, "rySockClnt::Write() Fehler fcntl %X -> %X", unsigned(flags),
            unsigned(blocking));
    return flags;
}

void rySockBase::RestoreFlags(int flags) {
    // This skips the -1 returned by a failed ClearNonBlocking, and it skips a socket that was
    // closed during the blocking call.
    if (flags != -1 && mSocket != -1)
        fcntl(mSocket, F_SETFL, flags);
}

void rySockBase::SetNonBlocking() {
    int flags = fcntl(mSocket, F_GETFL);
    if (flags != -1)
        fcntl(mSocket, F_SETFL, flags | O_NONBLOCK);
}

int rySockBase::ResolveHost(const char* host, in_addr& address) {
    addrinfo hints{};
    // The AF_INET hint limits results to IPv4, and only the first result is used.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host, nullptr, &hints, &found);
    if (code != 0)
        return code;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, &freeaddrinfo);
    // The length check makes sure the cast to sockaddr_in reads inside the returned address.
    if (!found->ai_addr || found->ai_addrlen < socklen_t(sizeof(sockaddr_in)))
        return EAI_FAIL;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    return 0;
}

void rySockBase::ThrowResolverError(int code, const char* where) {
    // For EAI_SYSTEM the cause is in errno and not in the resolver code.
    if (code == EAI_SYSTEM)
        ThrowErrno(where);
    ThrowException(code, gai_strerror(code), where);
}

void rySockBase::SetBindAddress(const char* address) {
    in_addr parsed{};
    // Parsing happens before the assignment, so an invalid text leaves the previous bind address
    // in place. A null pointer is reported as an empty address.
    if (!address || inet_pton(AF_INET, address, &parsed) != 1) {
        ryString text;
        text.Format("Invalid IP-Address %s", address ? address : "");
        ThrowException(-1, text.GetText(), "rySockBase::SetBindAddress inet_pton()");
    }
    mBindAddress = parsed;
}

void rySockBase::CreateSSLContext(const char* keyFile, const char* certificateFile, bool client) {
    if (!IsSSLAvailable())
        ThrowException(-1, "rySockBase::CreateSSLContext",
                       "SSL is not supported, please install the openssl library/environment");
    mTlsContext.Create(keyFile, certificateFile, client);
}

void rySockBase::AttachSSL(const ryTlsContext& context) {
    // Without TLS support this does nothing, and the connection stays plain.
    if (IsSSLAvailable())
        mTlsChannel.Attach(context, mSocket);
}

bool rySockBase::FingerprintsMatch(const char* a, const char* b) {
    return ::FingerprintsMatch(a, b);
}

ryString rySockBase::CertificateFingerprint(const char* pemFile) {
    return ::CertificateFingerprint(pemFile);
}
