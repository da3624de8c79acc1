#pragma once

#include "ryObject.h"
#include "ryString.h"

#include <functional>
#include <memory>

class wxEventLoopSource;

// One running program per user and configuration. The first start holds a lock file and
// listens on a Unix socket beside it, in the user's private runtime folder; a later start finds
// the lock taken, connects, and the first answers "ok" and brings its window to the front.
// Only connections of the same user are answered. Claim and AskToRaise need no toolkit; Listen
// and the callback belong to the GUI thread.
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

    // A short stable name for a configuration file's path.
    static ryString KeyFor(const ryString& configPath);

    // waitMs: how long a program that is running may take to end (the update of the login
    // program starts while the old one closes); 0 asks once.
    Claim TryClaim(int waitMs = 0);
    // Asks the running program to bring its window to the front; true when it answered within
    // timeoutMs (connections are retried meanwhile, for a program that is still starting).
    bool AskToRaise(int timeoutMs);
    // After First: each later start runs onRaise on the GUI thread.
    void Listen(std::function<void()> onRaise);
    void StopListening();

    const ryString& GetSocketPath() const { return mSocketPath; }

private:
    class Handler;
    // Answers the waiting connections; called when the listening socket is readable.
    void AcceptAll();
    bool IsSameUser(int fd) const;

    ryString mFolder;
    ryString mLockPath;
    ryString mSocketPath;
    int mLockFd = -1;
    int mListenFd = -1;
    std::function<void()> mOnRaise;
    std::unique_ptr<Handler> mHandler;
    wxEventLoopSource* mSource = nullptr;
};
