#pragma once

#include "ryObject.h"
#include "ryString.h"

#include <functional>
#include <memory>

class wxEventLoopSource;
class wxWindow;

// One running program per user and configuration. The first start holds a lock file and
// listens on a Unix socket beside it, in the user's private runtime folder. A later start finds
// the lock taken, connects and sends "raise" with its startup id (from the launcher, for the
// window manager); the first brings its window to the front and answers "ok", or "ending" when
// it has no window any more because it is closing. Only connections of the same user are
// answered. TryClaim and AskToRaise need no toolkit; Listen, the callback and HandOverStartupId
// belong to the GUI thread.
class LoginInstance : public ryObject {
public:
    enum class Claim {
        First,   // this process holds the lock and listens
        Running, // another process holds it
        Alone,   // no lock or socket could be made: run, without the check
    };

    // folder: a private folder with a trailing "/", made when missing; key: tells
    // configurations apart (see KeyFor).
    LoginInstance(const ryString& folder, const ryString& key);
    LoginInstance(const LoginInstance&) = delete;
    LoginInstance& operator=(const LoginInstance&) = delete;
    // Stops listening, removes the socket and releases the lock.
    ~LoginInstance() override;

    // A short stable name for a configuration file's path on this machine (a home folder on
    // a network drive is shared, its sockets are not).
    static ryString KeyFor(const ryString& configPath);
    // What a launcher passed for the window manager: XDG_ACTIVATION_TOKEN, else
    // DESKTOP_STARTUP_ID; "" when neither is set or the value is malformed.
    static ryString StartupIdFromEnvironment();

    // Hands window the startup id of a later start (see Listen) before it is raised: the
    // window manager then ends that start's startup notification and lets the window take
    // the focus. Nothing happens without an id, a native window or GTK underneath.
    static void HandOverStartupId(wxWindow& window, const char* startupId);

    // Longest startup id passed on; longer ones are dropped.
    static constexpr int32_t kMaxStartupId = 256;

    // waitMs: how long a program that is running may take to end (the update of the login
    // program starts while the old one closes); 0 asks once.
    Claim TryClaim(int waitMs = 0);
    // Asks the running program to bring its window to the front; true when it did within
    // timeoutMs. False at once when it answers that it is ending, or when it has ended meanwhile
    // (a connection that fails is retried while the lock is held: it may still be starting).
    bool AskToRaise(int timeoutMs, const ryString& startupId = ryString());
    // After First: each later start runs onRaise with its startup id on the GUI thread, which
    // returns whether a window came to the front.
    void Listen(std::function<bool(const ryString& startupId)> onRaise);
    void StopListening();

    const ryString& GetSocketPath() const { return mSocketPath; }

private:
    class Handler;
    // Answers the waiting connections; called when the listening socket is readable.
    void AcceptAll();
    // Reads the later start's request and answers it.
    void Answer(int fd);
    bool IsSameUser(int fd) const;
    bool LockIsHeld() const;

    ryString mFolder;
    ryString mLockPath;
    ryString mSocketPath;
    int mLockFd = -1;
    int mListenFd = -1;
    std::function<bool(const ryString&)> mOnRaise;
    std::unique_ptr<Handler> mHandler;
    wxEventLoopSource* mSource = nullptr;
};
