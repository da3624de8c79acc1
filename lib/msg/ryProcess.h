#pragma once

#include "ryEventClient.h"
#include "ryFieldList.h"
#include "ryPipe.h"
#include "rySemaphore.h"

#include <ctime>
#include <memory>
#include <sys/types.h>

class ryProcess;

// A pipe to one standard stream (0 input, 1 output, 2 error) of a child process.
class ryProcessPipe : public ryPipe {
public:
    ryProcessPipe(ryEventLoop* loop, ryProcess* process, int stream)
        : ryPipe(loop), mProcess(process), mStream(stream) {}

    ryProcess* GetProcess() const { return mProcess; }
    int GetStream() const { return mStream; }
    void DispatchReadable(ryEventLoop& loop) override;

private:
    ryProcess* mProcess;
    int mStream;
};

// An external program started as a child process. The owning loop learns of the child's end
// through OnProcessTerminate, after any output still waiting in the child's pipes.
//
// Threads: the object belongs to its owner's loop thread. The end of the child is recorded by
// whichever loop reads the child-exit record, under the child-process registry mutex, which
// therefore guards the state that both sides touch.
class ryProcess : public ryEventClient {
public:
    ryProcess();
    explicit ryProcess(ryEventLoop* loop);
    explicit ryProcess(const char* commandLine);
    ryProcess(ryEventLoop* loop, const char* commandLine);
    ~ryProcess() override;

    // normalise: backslashes become slashes and the program name is taken from the first word.
    void SetCommandLine(const char* commandLine, bool normalise = true);
    // The first word is the program; with expand, environment references in it are expanded
    // and a leading "?/" is removed.
    void SetCommand(const char* text, const char* expand = nullptr);
    void SetWorkingDirectory(const char* directory) { mDirectory = directory; }
    // Added to the child's environment only; pairs with an empty value are skipped.
    void SetEnv(const char* name, const char* value) { mEnvironment.SetField(name, value); }
    void SetKillOnDelete(bool kill = true) { mKillOnDelete = kill; }

    // Starts the child. Throws when the program cannot be started (the child's exec errno at
    // "ryProcess::Create() execvp(Cmd: %s Dir: %s)"). The program is found and run as execvp
    // would in the child once it is in its working directory: a name without "/" is searched
    // for in the child's PATH, and a file without a "#!" line is run by /bin/sh.
    void Create(bool withPipes = false, bool viaShell = false);
    bool Terminate();
    // Waits up to timeoutMs (negative: for ever) for the end; true once it ended.
    bool Wait(int32_t timeoutMs, bool dropPipes = true);
    void Kill();
    // SIGTERM, then Wait(timeoutMs); Kill when that fails.
    bool Stop(int32_t timeoutMs);
    void Detach();
    bool Attach(const char* name);
    bool Attach(pid_t pid);

    bool WaitForOutput(bool& outReady, bool& errReady, int32_t timeoutMs);
    bool WaitForStdOutput(int32_t timeoutMs);
    bool WaitForErrOutput(int32_t timeoutMs);
    bool ReadStdOutput(ryString& out);
    bool ReadErrOutput(ryString& out);
    void WriteStdInput(const ryString& data);

    const ryString& GetCommandLine() const { return mCommandLine; }
    const ryString& GetProgramName() const { return mProgramName; }
    const ryString& GetWorkingDirectory() const { return mDirectory; }
    int GetExitCode() const;
    bool IsRunning() const;
    pid_t GetPid() const;
    pid_t GetEndedPid() const;
    time_t GetStartTime() const { return mStartTime; }
    time_t GetEndTime() const;
    ryProcessPipe* GetStdOutput() const { return mPipes[1].get(); }
    ryProcessPipe* GetErrOutput() const { return mPipes[2].get(); }

    // The owning loop's dispatch: remaining output, then the end, then OnProcessTerminate.
    void DispatchReadable(ryEventLoop& loop) override;

    // The argument vector of a command line: split at blanks and semicolons, double quotes
    // group and are removed, two separators in a row give an empty argument; at most 126.
    static void SplitArguments(const ryString& commandLine, ryStringList& arguments);
    // One argument (a program's path, say) as a command line writes it, so that
    // SplitArguments gives it back whole: in double quotes when it holds a blank or a
    // semicolon. Raises -1 when it holds a double quote, which a command line cannot carry.
    static ryString QuoteArgument(const ryString& argument);
    // Records a child's end (any loop's thread); unknown ids are ignored.
    static void RecordChildExit(int32_t pid, int32_t exitCode);

private:
    void Init(ryEventLoop* loop);
    void LeaveLoop();
    void DropPipes();
    void CreatePipes();
    void FinishEnded();
    void ReportStartFailure(int error);
    bool PollOutput(bool wantOut, bool wantErr, bool& outReady, bool& errReady, int32_t timeoutMs,
                    const char* where);
    static void RemoveRegistryEntries(pid_t pid);
    // Signals the child unless its end is known or the reaper has taken it (its id may be
    // another process's by then). The registry mutex is held.
    void SignalChild(int signal);

    pid_t mPid = 0;
    pid_t mEndedPid = 0;
    rySemaphore mSemaphore;
    time_t mStartTime = 0;
    time_t mEndTime = 0;
    int mExitCode = 0;
    ryString mCommandLine;
    ryString mDirectory;
    ryString mProgramName;
    ryFieldList mEnvironment{true};
    bool mRunning = false;
    // Set by Attach: the process is no child of ours.
    bool mAdopted = false;
    bool mKillOnDelete = false;
    ryEventLoop* mLoop = nullptr;
    std::unique_ptr<ryProcessPipe> mPipes[3];
};
