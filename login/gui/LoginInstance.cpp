#include "LoginInstance.h"

#include "LoginFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

namespace {

constexpr char kAnswer[] = "ok\n";
constexpr int kRetryMs = 100;

// Fills a Unix socket address; false when the path does not fit.
bool MakeAddress(const ryString& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.GetLength()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.GetText(), static_cast<size_t>(path.GetLength()));
    return true;
}

// Connects and waits for the answer until the deadline; true when it came.
bool ConnectAndWait(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        char answer[sizeof kAnswer] = {};
        size_t got = 0;
        while (got < sizeof kAnswer - 1) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            ssize_t n = read(fd, answer + got, sizeof kAnswer - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        answered = std::strcmp(answer, kAnswer) == 0;
    }
    close(fd);
    return answered;
}

} // namespace

// Passes the listening socket's readiness on from the toolkit's loop.
class LoginInstance::Handler : public wxEventLoopSourceHandler {
public:
    explicit Handler(LoginInstance& owner) : mOwner(owner) {}
    void OnReadWaiting() override { mOwner.AcceptAll(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    LoginInstance& mOwner;
};

LoginInstance::LoginInstance(const ryString& folder, const ryString& key) : mFolder(folder) {
    mLockPath.Format("%slogin-%s.lock", folder.GetText(), key.GetText());
    mSocketPath.Format("%slogin-%s.socket", folder.GetText(), key.GetText());
}

LoginInstance::~LoginInstance() {
    StopListening();
    if (mListenFd >= 0) {
        close(mListenFd);
        unlink(mSocketPath.GetText());
    }
    // Closing releases the lock; the file stays, removing it would race with a new start.
    if (mLockFd >= 0)
        close(mLockFd);
}

ryString LoginInstance::KeyFor(const ryString& configPath) {
    // FNV-1a: the same name for the same path in every build.
    uint64_t hash = 14695981039346656037ull;
    for (int32_t i = 0; i < configPath.GetLength(); ++i) {
        hash ^= static_cast<unsigned char>(configPath.GetText()[i]);
        hash *= 1099511628211ull;
    }
    ryString key;
    key.Format("%016llx", static_cast<unsigned long long>(hash));
    return key;
}

LoginInstance::Claim LoginInstance::TryClaim(int waitMs) {
    sockaddr_un address;
    if (!LoginFiles::MakeFolder(mFolder) || !MakeAddress(mSocketPath, address)) {
        Log(0, "LoginInstance: no check for a running program, %s is not usable",
            mSocketPath.GetText());
        return Claim::Alone;
    }
    mLockFd = open(mLockPath.GetText(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (mLockFd >= 0 && flock(mLockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
            continue;
        }
        int error = errno;
        close(mLockFd);
        mLockFd = -1;
        if (error == EWOULDBLOCK)
            return Claim::Running;
    }
    if (mLockFd >= 0) {
        // The lock is ours, so a socket file left there belongs to an ended program.
        unlink(mSocketPath.GetText());
        mListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (mListenFd >= 0 &&
            bind(mListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(mListenFd, 8) == 0)
            return Claim::First;
    }
    Log(0, "LoginInstance: no check for a running program, %s: %s", mSocketPath.GetText(),
        std::strerror(errno));
    if (mListenFd >= 0)
        close(mListenFd);
    mListenFd = -1;
    if (mLockFd >= 0)
        close(mLockFd);
    mLockFd = -1;
    return Claim::Alone;
}

bool LoginInstance::AskToRaise(int timeoutMs) {
    sockaddr_un address;
    if (!MakeAddress(mSocketPath, address))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A program that has just taken the lock may not listen yet.
    while (!ConnectAndWait(address, deadline)) {
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs) >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    return true;
}

void LoginInstance::Listen(std::function<void()> onRaise) {
    if (mListenFd < 0 || mSource)
        return;
    mOnRaise = std::move(onRaise);
    mHandler = std::make_unique<Handler>(*this);
    mSource = wxEventLoopBase::AddSourceForFD(mListenFd, mHandler.get(), wxEVENT_SOURCE_INPUT);
    if (!mSource)
        Log(0, "LoginInstance: later starts cannot be answered");
}

void LoginInstance::StopListening() {
    delete mSource; // ends the toolkit's watch
    mSource = nullptr;
    mHandler.reset();
}

bool LoginInstance::IsSameUser(int fd) const {
    ucred peer = {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

void LoginInstance::AcceptAll() {
    for (;;) {
        int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        bool sameUser = IsSameUser(fd);
        if (sameUser)
            send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        close(fd);
        if (!sameUser) {
            Log(0, "LoginInstance: a start by another user is ignored");
            continue;
        }
        Log(1, "LoginInstance: a later start brings the window to the front");
        if (mOnRaise)
            mOnRaise();
    }
}
