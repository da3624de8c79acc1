/*
 * Runs a peer program as a child process. The constructor creates a temporary directory with a
 * files subfolder. Launch forks, points the child's standard output at a pipe and its standard
 * error at stderr.log, execs the program on a configuration path, and reads output until a key
 * line arrives. Stop signals the child and waits up to kPatienceMs. The destructor stops a running
 * child and deletes the directory. RunToEnd is separate: it runs a program through the shell until
 * it ends.
 */
#include "PeerProcess.h"

#include "CredentialHash.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Iteration count for Hash, kept low so tests stay fast.
const int32_t kIterations = 1000;

// Waits for the child's end for up to kPatienceMs; its status, or -1.
int AwaitExit(pid_t pid) {
    // Polls every 20 ms, so 15000 ms allows 750 checks before giving up.
    for (int waited = 0; waited < PeerProcess::kPatienceMs; waited += 20) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0)
            return -1;
        usleep(20000);
    }
    // After the patience runs out, SIGKILL and a blocking waitpid reap the child so no zombie
    // remains; -1 is reported.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

PeerProcess::PeerProcess(const char* executable, const char* name) : mExecutable(executable) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()))
        mDirectory = pattern;
    std::filesystem::create_directory(FilesFolder());
}

PeerProcess::~PeerProcess() {
    // Only a child that is still recorded as running is stopped.
    if (mPid > 0)
        Stop();
    if (!mDirectory.empty())
        std::filesystem::remove_all(mDirectory);
}

void PeerProcess::PutFile(const std::string& name, const std::string& content) const {
    std::ofstream(FilesFolder() + "/" + name, std::ios::binary) << content;
}

std::string PeerProcess::Hash(const char* secret) {
    return CredentialHash::Create(secret, kIterations).GetText();
}

bool PeerProcess::Launch(const std::string& configPath, const char* lastKey, std::string& output) {
    int pipeFds[2];
    // O_CLOEXEC keeps the original pipe ends from surviving exec. This matters most for the read
    // end, which would otherwise stay open in the program.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::string log = mDirectory + "/stderr.log";
    mPid = fork();
    if (mPid == 0) {
        // A test program that dies (an aborting sanitizer, say) takes its peer with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (mDescriptorLimit > 0) {
            rlimit limit{rlim_t(mDescriptorLimit), rlim_t(mDescriptorLimit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // dup2 produces a descriptor without close-on-exec, so standard output survives exec while
        // the original pipe ends close.
        dup2(pipeFds[1], 1);
        int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(logFd, 2);
        execl(mExecutable, mExecutable, configPath.c_str(), nullptr);
        // If exec fails, nothing is written to the pipe, so the parent's ReadUntil sees end of
        // file and Launch returns false.
        _exit(127);
    }
    // The parent must drop its write end; otherwise read would never see end of file once the
    // child exits.
    close(pipeFds[1]);
    // A failed fork leaves mPid negative and skips reading.
    bool started = mPid > 0 && ReadUntil(pipeFds[0], lastKey, output);
    close(pipeFds[0]);
    return started;
}

bool PeerProcess::ReadUntil(int outputFd, const char* lastKey, std::string& output) {
    output.clear();
    for (;;) {
        size_t key = output.find(lastKey);
        // A newline after the key is required so the value on that line has fully arrived. For
        // example, "tcp-port 4" alone keeps reading until "\n" follows.
        if (key != std::string::npos && output.find('\n', key) != std::string::npos)
            return true;
        pollfd entry{outputFd, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        // A timeout, a poll error, a read error or end of file (the child exited or closed its
        // output) all end the wait with false.
        if (poll(&entry, 1, kPatienceMs) != 1 || (got = read(outputFd, buffer, sizeof buffer)) <= 0)
            return false;
        output.append(buffer, size_t(got));
    }
}

int PeerProcess::Stop(int signal) {
    if (mPid <= 0)
        return -1;
    kill(mPid, signal);
    int status = AwaitExit(mPid);
    // Reset so the destructor does not signal a pid that was already reaped.
    mPid = -1;
    return status;
}

std::string PeerProcess::Log() const {
    std::ifstream in(mDirectory + "/stderr.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int PeerProcess::RunToEnd(const char* executable, const std::string& arguments,
                          const std::string& input, std::string& output) {
    // The input goes through a temporary file because popen opens only one direction, here
    // reading.
    char inputPath[] = "/tmp/peer-input-XXXXXX";
    int inputFd = mkstemp(inputPath);
    if (inputFd < 0)
        return -1;
    (void)!write(inputFd, input.data(), input.size());
    close(inputFd);
    // The arguments reach the shell as written. 2>&1 merges standard error into the captured
    // output.
    std::string command = std::string(executable) + " " + arguments + " <" + inputPath + " 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    int status = -1;
    if (pipe) {
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        status = pclose(pipe);
        // pclose returns a wait status; a program ended by a signal is reported as -1 here.
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The input file is removed whether or not popen succeeded.
    unlink(inputPath);
    return status;
}
