/*
 * Starts a peer program as a child process with its standard output on a pipe. It reads that
 * output line by line, keeping a "fingerprint" value and stopping at the first nonzero "tcp-port".
 * The destructor terminates and reaps the child. Run separately pipes one line of input through a
 * shell command and returns the output without trailing line ends.
 */
#include "BenchPeer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

BenchPeer::BenchPeer(const char* executable, const std::string& config) {
    int output[2];
    if (pipe(output) != 0)
        return;
    mPid = fork();
    if (mPid == 0) {
        dup2(output[1], 1);
        execl(executable, executable, config.c_str(), nullptr);
        _exit(127);
    }
    close(output[1]);
    FILE* lines = fdopen(output[0], "r");
    char line[256];
    // Reading ends at the first line giving a nonzero port, so a fingerprint printed after that
    // line is never kept.
    while (mPort == 0 && fgets(line, sizeof line, lines)) {
        char value[200];
        if (sscanf(line, "fingerprint %199s", value) == 1)
            mFingerprint = value;
        sscanf(line, "tcp-port %d", &mPort);
    }
    fclose(lines);
}

BenchPeer::~BenchPeer() {
    // mPid stays -1 when pipe or fork fails, so no signal is sent then.
    if (mPid <= 0)
        return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
}

std::string BenchPeer::Run(const char* executable, const std::string& arguments,
                           const std::string& input) {
    std::string command = "echo '" + input + "' | " + executable + " " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}
