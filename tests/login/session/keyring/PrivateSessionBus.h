#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A D-Bus session bus of the test's own: dbus-daemon on a socket in a temporary folder, with a
// configuration that activates no services (so nothing of the machine's, a keyring least of
// all, starts on it), optionally with a real secret service on it: gnome-keyring-daemon (the
// secrets component only), its home, runtime and data folders in the same temporary folder, its
// login keyring unlocked with a password given on its standard input. Each bus is private, so
// that tests running side by side never share one.
// While it lives, DBUS_SESSION_BUS_ADDRESS of the test process names it; the destructor puts
// back the value before, ends both daemons (SIGTERM, SIGKILL after a while) and waits for them,
// also after a failed start, then removes the folder. Nothing may be connected to it then
// (SecretServiceKeyring drops its connection when destroyed).
// Threads: one test thread owns it.
class PrivateSessionBus {
public:
    enum class With { kBusOnly, kSecretService };

    // The programs that are not installed (empty when all are): the test skips without them.
    static std::string MissingPrograms(With with);

    explicit PrivateSessionBus(With with);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemons and points DBUS_SESSION_BUS_ADDRESS at the bus; false when one did not
    // start, problem then says which and what it wrote.
    bool Start(std::string& problem);
    const std::string& Address() const { return mAddress; }
    const std::string& Folder() const { return mFolder; }
    // A bus address where no bus listens (a socket path in the folder that nothing made).
    std::string DeadAddress() const { return "unix:path=" + mFolder + "/no-bus"; }
    // Points DBUS_SESSION_BUS_ADDRESS somewhere else until the destructor puts the old back.
    void SetAddress(const std::string& address) const;

private:
    // Starts program with the arguments and the private environment; its standard input,
    // output and error go to the descriptors given (-1: /dev/null for input, the log file for
    // the others). extraFd, when set, becomes descriptor 3 of the child.
    pid_t Spawn(const char* program, const std::vector<std::string>& arguments, int input,
                int output, int extraFd);
    // The daemons' log so far, for a failure's message.
    std::string DaemonLog() const;
    bool WaitForSecretService(std::string& problem);
    static void Stop(pid_t& pid);

    With mWith;
    std::string mFolder;
    std::string mAddress;
    pid_t mBus = -1;
    pid_t mKeyring = -1;
    bool mHadAddress = false;
    std::string mOldAddress;
};
