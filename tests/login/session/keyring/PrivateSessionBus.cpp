/*
 * Implements PrivateSessionBus. The constructor makes a temporary folder with home, run, data,
 * config and cache folders. Start writes a routing-only bus configuration, starts dbus-daemon,
 * reads the address it prints on descriptor 3 and exports it. With kSecretService it then starts
 * gnome-keyring-daemon, gives it the keyring password on standard input, and waits for its control
 * line and for an owner of org.freedesktop.secrets on the bus. Spawn builds each child's
 * environment from the folder and mAddress, so the bus has to be started before the keyring
 * daemon.
 */
#include "PrivateSessionBus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The password the test's login keyring is made and unlocked with.
const char* const kKeyringPassword = "morvana-test-keyring";
// kStartMs bounds each wait for a daemon to come up (its printed line, its bus name); kStopMs is
// how long Stop waits after SIGTERM before it sends SIGKILL.
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;

// The program's path through PATH; empty when it is not installed.
std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    // With PATH unset or empty, a default list of folders is searched instead.
    std::stringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry stands for the current folder, as it does for the shell.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Daemons may live where a user's PATH does not look.
    for (const char* folder : {"/usr/sbin", "/usr/bin"}) {
        std::string candidate = std::string(folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// Reads from fd until a whole line starting with prefix came (true), or the end, or timeoutMs;
// what came is appended to text.
bool ReadLine(int fd, const char* prefix, int timeoutMs, std::string& text) {
    // Each pass waits at most 100 ms in poll and the time is counted per pass, not measured. The
    // loop therefore gives up after about timeoutMs even when nothing arrives.
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        size_t start = 0;
        // Complete lines already in text are checked first, so a line that came with an earlier
        // read is found without waiting; a last line without '\n' is not matched yet.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            if (text.compare(start, std::strlen(prefix), prefix) == 0)
                return true;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read of 0 means the writing end is closed everywhere (for example, the daemon exited),
        // so no line can come any more.
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// nftw callback: with FTW_DEPTH a folder's contents come before the folder, so remove deletes
// files first and then the emptied folders. A nonzero return stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path) << content;
}

} // namespace

std::string PrivateSessionBus::MissingPrograms(With with) {
    std::string missing;
    // Each missing program is named with the package that supplies it, the names joined by ", ".
    if (FindProgram("dbus-daemon").empty())
        missing += "dbus-daemon (package dbus-daemon)";
    if (with == With::kSecretService && FindProgram("gnome-keyring-daemon").empty())
        missing += std::string(missing.empty() ? "" : ", ") +
                   "gnome-keyring-daemon (package gnome-keyring)";
    return missing;
}

PrivateSessionBus::PrivateSessionBus(With with) : mWith(with) {
    char pattern[] = "/tmp/morvana-keyring-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. When it fails, mFolder stays empty, which Start
    // reports and the destructor takes as nothing to remove.
    if (mkdtemp(pattern))
        mFolder = pattern;
    for (const char* sub : {"/home", "/run", "/data", "/config", "/cache"})
        mkdir((mFolder + sub).c_str(), 0700);
    // mHadAddress tells an unset variable from a set one, so the destructor can unset it again
    // rather than leave an empty value.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        mHadAddress = true;
        mOldAddress = address;
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    if (mHadAddress)
        setenv("DBUS_SESSION_BUS_ADDRESS", mOldAddress.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The service first, so that it does not see its bus go.
    Stop(mKeyring);
    Stop(mBus);
    if (!mFolder.empty())
        nftw(mFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void PrivateSessionBus::SetAddress(const std::string& address) const {
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

// A pid of 0 or less means never started or already stopped. Every path that returns sets pid to
// -1, so a second call does nothing. waitpid is polled every 10 ms for up to kStopMs (500 tries)
// before SIGKILL and a blocking wait, so the child is always reaped.
void PrivateSessionBus::Stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < kStopMs; waited += 10) {
        pid_t ended = waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR (such as no such child) also counts as ended, since there is
        // nothing left to wait for.
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

std::string PrivateSessionBus::DaemonLog() const {
    std::ifstream file(mFolder + "/daemons.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

pid_t PrivateSessionBus::Spawn(const char* program, const std::vector<std::string>& arguments,
                               int input, int output, int extraFd) {
    // Everything the child needs is made before the fork: after it only system calls.
    std::string path = FindProgram(program);
    // argv[0] is the full path found, because execve does not search PATH; an empty path makes
    // execve fail and the child exit with 127.
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    // The child gets only this environment, so its home and XDG folders all lie in the temporary
    // folder and nothing of the user's session reaches it.
    std::vector<std::string> envText{
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + mFolder + "/home",
        "XDG_RUNTIME_DIR=" + mFolder + "/run",
        "XDG_DATA_HOME=" + mFolder + "/data",
        "XDG_CONFIG_HOME=" + mFolder + "/config",
        "XDG_CACHE_HOME=" + mFolder + "/cache",
        "LANG=C.UTF-8",
    };
    // mAddress is still empty while the bus itself starts, so dbus-daemon gets no bus address; the
    // keyring daemon is given the private bus.
    if (!mAddress.empty())
        envText.push_back("DBUS_SESSION_BUS_ADDRESS=" + mAddress);
    // These pointers point into argText and envText, which stay alive in the child until execve.
    std::vector<char*> argv, envp;
    for (std::string& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors from reaching the program; only the dup2 copies on 0 to 2
    // survive the exec.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int log =
        open((mFolder + "/daemons.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Upper end of the child's close loop, capped at 4096 so that a huge or unknown limit does not
    // make the loop long.
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 4096)
        maxFd = 4096;

    pid_t pid = fork();
    if (pid == 0) {
        // No stray daemon when the test program dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Input -1 means /dev/null and output -1 means the log file; standard error always goes to
        // the log that DaemonLog reads back.
        dup2(input >= 0 ? input : null, STDIN_FILENO);
        dup2(output >= 0 ? output : log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (extraFd == 3)
            fcntl(3, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        else if (extraFd >= 0)
            dup2(extraFd, 3);
        // Closes every descriptor from 3 up (from 4 when 3 holds extraFd), so the child does not
        // keep pipe ends meant for other children or the test.
        for (int fd = extraFd >= 0 ? 4 : 3; fd < maxFd; ++fd)
            close(fd);
        execve(argv[0], argv.data(), envp.data());
        // _exit after a failed execve, so the child runs none of the parent's atexit handlers or
        // destructors.
        _exit(127);
    }
    // The parent's copies are closed; the child has its own by now. When fork failed, pid is -1
    // and Start reports it.
    close(null);
    close(log);
    return pid;
}

bool PrivateSessionBus::Start(std::string& problem) {
    if (mFolder.empty()) {
        problem = "no temporary folder";
        return false;
    }
    // A session bus that only routes: no service directories, so nothing is ever activated.
    std::string config = mFolder + "/bus.conf";
    // The bus listens on a unix socket in run/ and allows only EXTERNAL authentication. Its policy
    // lets every connection own any name and send to any destination.
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
              "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
              "busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                  mFolder +
                  "/run/bus</listen>\n  <auth>EXTERNAL</auth>\n  <policy "
                  "context=\"default\">\n    <allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n    <allow "
                  "own=\"*\"/>\n  </policy>\n</busconfig>\n");
    // With --print-address=3, dbus-daemon writes its address to descriptor 3, which Spawn makes
    // from the write end.
    int address[2];
    if (pipe2(address, O_CLOEXEC) != 0) {
        problem = "no pipe";
        return false;
    }
    mBus = Spawn("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=3"}, -1,
                 -1, address[1]);
    // Closing the parent's write end at once lets ReadLine see end of input when the daemon exits,
    // instead of waiting the whole kStartMs.
    close(address[1]);
    std::string line;
    bool printed = ReadLine(address[0], "unix:", kStartMs, line);
    close(address[0]);
    if (mBus < 0 || !printed) {
        problem = "dbus-daemon did not start; it wrote: " + DaemonLog();
        return false;
    }
    // Only the first line, without its '\n', is kept as the address; it is exported here and
    // passed to each later Spawn.
    mAddress = line.substr(0, line.find('\n'));
    SetAddress(mAddress);
    if (mWith == With::kBusOnly)
        return true;

    // input carries the password to the daemon's standard input; output carries what it prints on
    // standard output.
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        problem = "no pipe";
        return false;
    }
    mKeyring = Spawn("gnome-keyring-daemon",
                     {"--replace", "--unlock", "--components=secrets", "--foreground"}, input[0],
                     output[1], -1);
    close(input[0]);
    close(output[1]);
    // The password that makes and unlocks the login keyring, then the end of its input.
    ssize_t written = write(input[1], kKeyringPassword, std::strlen(kKeyringPassword));
    // Closing the write end after the password gives the daemon end of input, so the password is
    // read without a trailing newline.
    close(input[1]);
    std::string printed2;
    // The line GNOME_KEYRING_CONTROL= on the daemon's output is taken as the sign that it runs.
    // When the password could not be written, the wait is skipped.
    bool ready = written > 0 && ReadLine(output[0], "GNOME_KEYRING_CONTROL=", kStartMs, printed2);
    close(output[0]);
    if (mKeyring < 0 || !ready) {
        problem = "gnome-keyring-daemon did not start; it wrote: " + printed2 + DaemonLog();
        return false;
    }
    // The control line alone does not show that the secrets name is on the bus yet, so the bus is
    // asked next.
    return WaitForSecretService(problem);
}

bool PrivateSessionBus::WaitForSecretService(std::string& problem) {
    // A connection of its own, never the process's shared session bus connection.
    GError* error = nullptr;
    // The flags make the connection authenticate as a client and register with the bus daemon,
    // which the NameHasOwner call needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        mAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        problem = std::string("cannot reach the private bus: ") + error->message;
        g_error_free(error);
        return false;
    }
    bool owned = false;
    // Asks the bus every 20 ms, up to kStartMs (750 tries), whether org.freedesktop.secrets has an
    // owner; a failed call gives a null reply and counts as not yet.
    for (int waited = 0; waited < kStartMs && !owned; waited += 20) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has;
        }
        if (!owned)
            usleep(20000);
    }
    // Closed and released before returning, so that no connection from here is left on the bus
    // when the destructor stops the daemons.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!owned)
        problem =
            "gnome-keyring-daemon never took org.freedesktop.secrets; it wrote: " + DaemonLog();
    return owned;
}
