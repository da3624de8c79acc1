#pragma once
// morvana-tunnel as a child process of a test: the tunnel server, redirector and stdio relay
// between processes, as users run them.

#include "TcpTestTools.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tunneltest {

using Args = std::vector<std::string>;

// The program as a child process: a pipe to its input, a socket from its output (so that the
// socket helpers read it), its standard error in an unnamed temporary file. Killed at the end if
// still running.
class Program {
public:
    struct Options {
        // Leaves out the test's own environment.
        bool emptyEnvironment = false;
        // "NAME=value" entries the program gets on top of the test's own.
        Args environment;
        // The soft and hard limit of open descriptors (0: the test's own).
        int descriptorLimit = 0;
    };

    explicit Program(const Args& arguments) : Program(arguments, Options()) {}
    Program(const Args& arguments, const Options& options);
    ~Program();
    int Input() const { return mInput.Get(); }
    int Output() const { return mOutput.Get(); }
    pid_t Pid() const { return mPid; }
    void CloseInput() { mInput.Reset(); }
    // The N of the line "port N" that starts the output; -1 when none came.
    int ReadPort();
    // Sends signal (0: none) and waits for the end: the exit status, or -1 when it did not
    // end in time (then it is killed).
    int Wait(int signal = 0);
    std::string Errors() const;
    // Lines of its standard error that contain text.
    int CountErrorLines(const std::string& text) const;
    // Its open descriptors, from /proc.
    int Descriptors() const;

private:
    pid_t mPid = -1;
    tcptest::Fd mInput;
    tcptest::Fd mOutput;
    tcptest::Fd mErrors;
};

// A tunnel server process reaching exactly the targets, and its UDP port. Its key comes from
// the environment (the clients get theirs as an argument).
struct ServerProcess {
    explicit ServerProcess(const Args& allowed, const Program::Options& options = KeyOnly(),
                           int port = 0);
    static Program::Options KeyOnly();
    static Args ServeArgs(const Args& allowed, int port);
    Program program;
    int port;
};

// A folder of its own under $TMPDIR (or /tmp) for a test's files, removed with them at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return mPath; }
    // The path of name in the folder.
    std::string Path(const std::string& name) const { return mPath + "/" + name; }
    // Writes content to name (replacing it whole: renamed into place, as editors save) and
    // gives back its path.
    std::string Put(const std::string& name, const std::string& content) const;

private:
    std::string mPath;
};

// The arguments of a client through the tunnel server at serverPort to target, then more.
Args Through(int serverPort, const std::string& target, Args more);

} // namespace tunneltest
