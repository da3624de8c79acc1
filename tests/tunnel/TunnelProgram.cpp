/*
 * Runs the tunnel program as a child process and reads back what it reports. The constructor forks
 * and execs it with a pipe for input, a socket pair for output and an unlinked temporary file for
 * standard error. Wait, which the destructor also calls, reaps the child. ServerProcess builds
 * --serve arguments and takes its port from the first output line.
 */
#include "TunnelProgram.h"

#include "TunnelFixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunneltest {

namespace {

const char* const kProgram = MORVANA_TUNNEL_PROGRAM;

} // namespace

Program::Program(const Args& arguments, const Options& options) {
    std::vector<char*> argv = {const_cast<char*>(kProgram)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // With emptyEnvironment the loop starts at nullptr and copies nothing; options.environment
    // entries are always appended.
    for (char** entry = options.emptyEnvironment ? nullptr : environ; entry && *entry; ++entry)
        envp.push_back(*entry);
    for (const std::string& entry : options.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int input[2], output[2];
    // On failure mPid stays -1, so Wait returns -1 and the destructor signals nothing.
    if (pipe2(input, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0)
        return;
    FILE* errors = tmpfile();
    // The close-on-exec duplicate keeps the unlinked file open after fclose, so Errors can reread
    // it.
    mErrors.Reset(fcntl(fileno(errors), F_DUPFD_CLOEXEC, 0));
    fclose(errors);
    mPid = fork();
    if (mPid == 0) {
        // A test program that dies takes the child with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Soft and hard limit alike, set in the child before execve, so the program cannot raise
        // it and the test is unaffected.
        if (options.descriptorLimit > 0) {
            rlimit limit{rlim_t(options.descriptorLimit), rlim_t(options.descriptorLimit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The copies on 0, 1 and 2 lose close-on-exec and survive execve; the originals close.
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(mErrors.Get(), 2);
        execve(kProgram, argv.data(), envp.data());
        // Reached only if execve failed; Wait then reports 127.
        _exit(127);
    }
    // The parent drops the child's ends so each side sees end of file once the other closes.
    close(input[0]);
    close(output[1]);
    mInput.Reset(input[1]);
    mOutput.Reset(output[0]);
}

Program::~Program() {
    if (mPid > 0)
        Wait(SIGKILL);
}

int Program::ReadPort() {
    // One byte at a time, so nothing after the port line is taken from the socket; each byte waits
    // at most kPatienceMs.
    std::string line;
    char c = 0;
    while (c != '\n') {
        pollfd entry{mOutput.Get(), POLLIN, 0};
        if (poll(&entry, 1, kPatienceMs) != 1 || read(mOutput.Get(), &c, 1) != 1)
            return -1;
        line += c;
    }
    int port = -1;
    // "port 40123" gives 40123; any other line gives -1.
    return sscanf(line.c_str(), "port %d\n", &port) == 1 ? port : -1;
}

int Program::Wait(int signal) {
    if (mPid <= 0)
        return -1;
    if (signal)
        kill(mPid, signal);
    int status = 0;
    // Polls every 10 ms for about kPatienceMs; a death by SIGTERM returns 128 + 15 = 143.
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
        pid_t ended = waitpid(mPid, &status, WNOHANG);
        if (ended == mPid) {
            // Cleared so the destructor never signals a reaped process.
            mPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
    return -1;
}

std::string Program::Errors() const {
    std::string text;
    char buffer[4096];
    ssize_t got;
    lseek(mErrors.Get(), 0, SEEK_SET);
    while ((got = read(mErrors.Get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

int Program::CountErrorLines(const std::string& text) const {
    std::istringstream errors(Errors());
    int count = 0;
    for (std::string line; std::getline(errors, line);)
        count += line.find(text) != std::string::npos;
    return count;
}

int Program::Descriptors() const {
    int count = 0;
    // 0 when the folder cannot be opened, as after Wait set mPid to -1.
    if (DIR* folder = opendir(("/proc/" + std::to_string(mPid) + "/fd").c_str())) {
        while (dirent* entry = readdir(folder))
            count += entry->d_name[0] != '.';
        closedir(folder);
    }
    return count;
}

ServerProcess::ServerProcess(const Args& allowed, const Program::Options& options, int port)
    : program(ServeArgs(allowed, port), options), port(program.ReadPort()) {}

Program::Options ServerProcess::KeyOnly() {
    Program::Options options;
    options.environment = {std::string("MORVANA_TUNNEL_KEY=") + kKeyBase64};
    return options;
}

Args ServerProcess::ServeArgs(const Args& allowed, int port) {
    // ServeArgs({"a:1"}, 0) gives --serve 0 --allow a:1.
    Args args = {"--serve", std::to_string(port)};
    for (const std::string& entry : allowed) {
        args.push_back("--allow");
        args.push_back(entry);
    }
    return args;
}

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvana-tunnel-XXXXXX";
    // On failure mPath stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()))
        mPath = pattern;
}

TempFolder::~TempFolder() {
    if (!mPath.empty())
        std::filesystem::remove_all(mPath);
}

std::string TempFolder::Put(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    {
        // The inner scope closes the stream before rename, so the whole content is written first.
        std::ofstream file(path + ".new", std::ios::binary);
        file << content;
    }
    std::filesystem::rename(path + ".new", path);
    return path;
}

Args Through(int serverPort, const std::string& target, Args more) {
    Args args = {"--server", "127.0.0.1:" + std::to_string(serverPort), "--target", target, "--key",
                 kKeyBase64};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace tunneltest
