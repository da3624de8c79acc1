#include "MainRegisterProcess.h"

#include "CredentialHash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kPatienceMs = 15000; // for a program that is on its way
// Hashes with few iterations keep the tests fast; the program reads any iteration count.
const int32_t kIterations = 1000;

std::string Hash(const char* pin) {
    return CredentialHash::Create(pin, kIterations).GetText();
}

// Waits for the child's end for up to kPatienceMs; its status, or -1.
int AwaitExit(pid_t pid) {
    for (int waited = 0; waited < kPatienceMs; waited += 20) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0)
            return -1;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

MainRegisterProcess::MainRegisterProcess() {
    char pattern[] = "/tmp/mainregister-XXXXXX";
    if (mkdtemp(pattern))
        mDirectory = pattern;
    std::filesystem::create_directory(FilesFolder());
}

MainRegisterProcess::~MainRegisterProcess() {
    if (mPid > 0)
        Stop();
    if (!mDirectory.empty())
        std::filesystem::remove_all(mDirectory);
}

void MainRegisterProcess::PutFile(const std::string& name, const std::string& content) const {
    std::ofstream(FilesFolder() + "/" + name, std::ios::binary) << content;
}

void MainRegisterProcess::WriteConfig(int idleSeconds) const {
    std::ofstream config(mDirectory + "/mainregister.ini");
    config << "[Server]\nBindAddress = 127.0.0.1\nPort = 0\nDiscoverBindAddress = 0.0.0.0\n"
              "DiscoverPort = "
           << mDiscoverPort << "\nFilesFolder = files\nVersion = 2.62.8\nInstId = " << mInstId
           << "\nInstName = Testfiliale\nKasse = 3\nMask = 255.0.0.0\n"
              "IpAdapter = lo\nUser = dbuser\nPasswd = "
           << kDbPassword << "\nServer = localhost\nDatabase = shop\nType = pg\n"
           << "IdleSeconds = " << idleSeconds << "\n"
           << "[Lockout]\nMaxFailures = 3\nWindowSeconds = 600\nLockSeconds = 600\n"
              "[Employee.1001]\nName = Anna\nPermission = 1\nPinHash = "
           << Hash("1234")
           << "\n[Employee.1002]\nName = Bert\nPermission = 0\nPinHash = " << Hash("5678")
           << "\n[Employee.1003]\nName = Cleo\nPermission = 1\nPinHash = " << Hash("2468") << "\n";
}

void MainRegisterProcess::SetDiscovery(int port, const std::string& instId) {
    mDiscoverPort = port;
    mInstId = instId;
}

bool MainRegisterProcess::Start(int idleSeconds) {
    WriteConfig(idleSeconds);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    std::string config = mDirectory + "/mainregister.ini";
    std::string log = mDirectory + "/stderr.log";
    mPid = fork();
    if (mPid == 0) {
        dup2(output[1], 1);
        int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(logFd, 2);
        execl(MORVANA_MAINREGISTER, MORVANA_MAINREGISTER, config.c_str(), nullptr);
        _exit(127);
    }
    close(output[1]);
    bool started = mPid > 0 && ReadPorts(output[0]);
    close(output[0]);
    return started;
}

bool MainRegisterProcess::ReadPorts(int outputFd) {
    std::string text;
    while (text.find("udp-port") == std::string::npos ||
           text.find('\n', text.find("udp-port")) == std::string::npos) {
        pollfd entry{outputFd, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        if (poll(&entry, 1, kPatienceMs) != 1 || (got = read(outputFd, buffer, sizeof buffer)) <= 0)
            return false;
        text.append(buffer, size_t(got));
    }
    return sscanf(text.c_str(), "tcp-port %d\nudp-port %d", &mTcpPort, &mUdpPort) == 2;
}

int MainRegisterProcess::Stop() {
    if (mPid <= 0)
        return -1;
    kill(mPid, SIGTERM);
    int status = AwaitExit(mPid);
    mPid = -1;
    return status;
}

std::string MainRegisterProcess::Log() const {
    std::ifstream in(mDirectory + "/stderr.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int MainRegisterProcess::RunToEnd(const std::string& arguments, const std::string& input,
                                  std::string& output) {
    char inputPath[] = "/tmp/mainregister-input-XXXXXX";
    int inputFd = mkstemp(inputPath);
    if (inputFd < 0)
        return -1;
    (void)!write(inputFd, input.data(), input.size());
    close(inputFd);
    std::string command =
        std::string(MORVANA_MAINREGISTER) + " " + arguments + " <" + inputPath + " 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    int status = -1;
    if (pipe) {
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        status = pclose(pipe);
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    unlink(inputPath);
    return status;
}
