#include "LoginInstance.h"

#include "LoginFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/window.h>

namespace {

constexpr char kRaised[] = "ok";
constexpr char kEnding[] = "ending";
constexpr char kRequest[] = "raise";
constexpr int kRetryMs = 100;
// How long the running program waits for a request that has connected.
constexpr int kRequestWaitMs = 500;
constexpr size_t kMaxLine = 300;

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Fills a Unix socket address; false when the path does not fit.
bool MakeAddress(const ryString& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.GetLength()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.GetText(), static_cast<size_t>(path.GetLength()));
    return true;
}

// One line from fd until the deadline, without its "\n"; false when none came whole.
bool ReadLine(int fd, Clock::time_point deadline, std::string& line) {
    line.clear();
    char c = 0;
    while (line.size() < kMaxLine) {
        pollfd wait = {fd, POLLIN, 0};
        int ms = MillisecondsUntil(deadline);
        if (ms <= 0 || poll(&wait, 1, ms) <= 0 || read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return false;
}

void SendLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// A startup id as launchers make them: printable, without blanks, of bounded length.
bool IsValidStartupId(const char* id) {
    size_t length = id ? std::strlen(id) : 0;
    if (length == 0 || length > static_cast<size_t>(LoginInstance::kMaxStartupId))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (id[i] <= ' ' || id[i] > '~')
            return false;
    return true;
}

// GTK's gtk_window_set_startup_id, looked up in the toolkit's GTK library at run time, so that
// the build needs no GTK headers; null when it is not there.
using SetStartupId = void (*)(void* window, const char* startupId);

SetStartupId FindSetStartupId() {
    static SetStartupId function =
        reinterpret_cast<SetStartupId>(dlsym(RTLD_DEFAULT, "gtk_window_set_startup_id"));
    return function;
}

enum class Reply { Raised, Ending, Unreached };

// Connects, sends the request and waits for the answer until the deadline.
Reply ConnectAndAsk(const sockaddr_un& address, const std::string& request,
                    Clock::time_point deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Reply::Unreached;
    Reply reply = Reply::Unreached;
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        SendLine(fd, request);
        // Connected: a program that answers anything else, or nothing, has not come forward.
        reply = ReadLine(fd, deadline, answer) && answer == kRaised ? Reply::Raised : Reply::Ending;
    }
    close(fd);
    return reply;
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
    // FNV-1a of "<host>\n<path>": the same name in every build.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string text = std::string(host) + "\n" + configPath.GetText();
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    ryString key;
    key.Format("%016llx", static_cast<unsigned long long>(hash));
    return key;
}

ryString LoginInstance::StartupIdFromEnvironment() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* id = std::getenv(name);
        if (IsValidStartupId(id))
            return ryString(id);
    }
    return ryString();
}

void LoginInstance::HandOverStartupId(wxWindow& window, const char* startupId) {
    SetStartupId setStartupId = FindSetStartupId();
    if (startupId && *startupId && setStartupId && window.GetHandle())
        setStartupId(window.GetHandle(), startupId);
}

LoginInstance::Claim LoginInstance::TryClaim(int waitMs) {
    sockaddr_un address;
    if (!LoginFiles::MakePrivateFolder(mFolder) || !MakeAddress(mSocketPath, address)) {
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

bool LoginInstance::AskToRaise(int timeoutMs, const ryString& startupId) {
    sockaddr_un address;
    if (!MakeAddress(mSocketPath, address))
        return false;
    std::string request = kRequest;
    if (IsValidStartupId(startupId.GetText()))
        request += std::string(" ") + startupId.GetText();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Reply reply = ConnectAndAsk(address, request, deadline);
        if (reply != Reply::Unreached)
            return reply == Reply::Raised;
        // Not listening yet: a program that has just taken the lock, or one that has ended.
        if (!LockIsHeld() || MillisecondsUntil(deadline) <= kRetryMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

bool LoginInstance::LockIsHeld() const {
    int fd = open(mLockPath.GetText(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd); // releases a lock taken only to look
    return held;
}

void LoginInstance::Listen(std::function<bool(const ryString& startupId)> onRaise) {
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
        int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (IsSameUser(fd))
            Answer(fd);
        else
            Log(0, "LoginInstance: a start by another user is ignored");
        close(fd);
    }
}

void LoginInstance::Answer(int fd) {
    // The request follows the connection at once; a start that sends none is not waited for
    // long, the window's loop is waiting.
    std::string request;
    auto deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    if (!ReadLine(fd, deadline, request) || request.compare(0, 5, kRequest) != 0 ||
        (request.size() > 5 && request[5] != ' ')) {
        Log(0, "LoginInstance: a later start sent no request");
        return;
    }
    ryString startupId(request.size() > 6 ? request.c_str() + 6 : "");
    if (!IsValidStartupId(startupId.GetText()))
        startupId.Clear();
    bool raised = mOnRaise && mOnRaise(startupId);
    Log(1, "LoginInstance: a later start %s",
        raised ? "brings the window to the front" : "finds the program ending");
    SendLine(fd, raised ? kRaised : kEnding);
}
