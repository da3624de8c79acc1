/*
 * Tests ryProcess on a POSIX system: how a command line splits into arguments and how an argument
 * is quoted back, start failures reported as ryException, descriptor exhaustion, the child's
 * environment, working directory and PATH search, Terminate and Stop against a child that ignores
 * SIGTERM, and children the SIGCHLD reaper already took. The fixture installs ryEventLoop's signal
 * handling once per suite, so the reaper runs in every fixture test; ReaperPaused sets it aside
 * where a test must reap by hand. ChildrenTask starts children from ryTask threads and counts the
 * callbacks each child causes.
 */
#include "ryProcess.h"

#include "ryException.h"
#include "ryTask.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class ryProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ryEventLoop::InstallSignals(); }
};

std::vector<std::string> Arguments(const char* commandLine) {
    ryStringList list;
    ryProcess::SplitArguments(ryString(commandLine), list);
    std::vector<std::string> out;
    for (const ryString* argument : list)
        out.push_back(argument->GetText());
    return out;
}

TEST(ryProcessCommandLine, QuotesGroupAndSemicolonsSplit) {
    // Quotes group words and vanish, even mid-word; a semicolon splits like a space; two spaces in
    // a row yield an empty argument; an empty line yields none.
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a;b", {"prog", "a", "b"}},
        {"prog \"a;b\"", {"prog", "a;b"}},
        {"prog  a", {"prog", "", "a"}},
        {"prog x\"y z\"w", {"prog", "xy zw"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.arguments, Arguments(c.line)) << c.line;

    std::string many = "p";
    for (int i = 0; i < 200; ++i)
        many += " x";
    // The line holds 201 words, yet only 126 arguments are expected back.
    EXPECT_EQ(126u, Arguments(many.c_str()).size());
}

// A path quoted for a command line comes back from it as one argument, whatever separators
// it holds.
TEST(ryProcessCommandLine, AQuotedArgumentStaysOneArgument) {
    // Only arguments holding a space or semicolon get quotes; each quoted form must split back
    // into the argument and -x.
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"/opt/kasse/RemoteAdmin", "/opt/kasse/RemoteAdmin"},
        {"/home/u/My Programs/RemoteAdmin", "\"/home/u/My Programs/RemoteAdmin\""},
        {"/home/u/Kasse;Nord/RemoteAdmin", "\"/home/u/Kasse;Nord/RemoteAdmin\""},
        {" lead and trail ", "\" lead and trail \""},
    };
    for (const Case& c : cases) {
        ryString quoted = ryProcess::QuoteArgument(c.argument);
        EXPECT_STREQ(c.quoted, quoted.GetText()) << c.argument;
        std::string line = std::string(quoted.GetText()) + " -x";
        EXPECT_EQ((std::vector<std::string>{c.argument, "-x"}), Arguments(line.c_str()))
            << c.argument;
    }
    // An argument holding a quote has no quoted form and throws.
    EXPECT_THROW(ryProcess::QuoteArgument("/home/u/\"Kasse\"/RemoteAdmin"), ryException);
}

TEST(ryProcessCommandLine, ProgramNameAndSetCommand) {
    ryProcess process("C:\\Programme\\Kasse\\admin.exe -x");
    // The program name is the last path part without its arguments, and backslashes become slashes
    // in the command line.
    EXPECT_EQ(ryString("admin.exe"), process.GetProgramName());
    EXPECT_EQ(ryString("C:/Programme/Kasse/admin.exe -x"), process.GetCommandLine());

    setenv("MORVANA_TEST_DIR", "/opt/my tools", 1);
    // The variable is expanded in the command, and the resulting path gains quotes for its space.
    process.SetCommand("?/$MORVANA_TEST_DIR/viewer host:5900", "1");
    EXPECT_EQ(ryString("\"/opt/my tools/viewer\" host:5900"), process.GetCommandLine());
    EXPECT_EQ(ryString("viewer"), process.GetProgramName());
}

TEST_F(ryProcessTest, StartFailuresCarryTheErrnoCommandAndDirectory) {
    // mkdtemp replaces the X's with a unique suffix and creates the directory.
    char directory[] = "/tmp/morvana-process-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string plainFile = std::string(directory) + "/not-executable";
    FILE* file = fopen(plainFile.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs("#!/bin/sh\n", file);
    fclose(file);
    // 0600 leaves the file without execute permission, which gives EACCES.
    chmod(plainFile.c_str(), 0600);

    struct Case {
        std::string command, directory;
        int code;
    } cases[] = {
        {"morvana-no-such-program --flag", "", ENOENT},
        {plainFile, "", EACCES},
        {"true", std::string(directory) + "/missing", ENOENT},
    };
    for (const Case& c : cases) {
        ryProcess process(c.command.c_str());
        process.SetWorkingDirectory(c.directory.c_str());
        try {
            process.Create();
            FAIL() << "started: " << c.command;
        } catch (const ryException& e) {
            EXPECT_EQ(c.code, e.GetCode()) << c.command;
            // The where-text names the command and the directory, which is empty when none was
            // set.
            std::string where =
                "ryProcess::Create() execvp(Cmd: " + c.command + " Dir: " + c.directory + ")";
            EXPECT_EQ(where, e.GetWhere().GetText());
        }
        // A failed start leaves no running process.
        EXPECT_FALSE(process.IsRunning());
    }
    unlink(plainFile.c_str());
    rmdir(directory);
}

// Takes every free descriptor but `spare` (under a lowered limit); gives them back on
// destruction.
class DescriptorsTaken {
public:
    // The soft limit drops to at most 1024, so filling the table takes a bounded number of opens.
    explicit DescriptorsTaken(int spare) {
        getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit lowered = mSaved;
        lowered.rlim_cur = std::min<rlim_t>(mSaved.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // Opens until open fails, then frees spare of them; O_CLOEXEC keeps them out of any child
        // started meanwhile.
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            mTaken.push_back(fd);
        for (int i = 0; i < spare && !mTaken.empty(); ++i) {
            close(mTaken.back());
            mTaken.pop_back();
        }
    }
    ~DescriptorsTaken() {
        for (int fd : mTaken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    // Whether n descriptors can be opened now (they are closed again).
    static bool CanOpen(int n) {
        std::vector<int> opened;
        // Stops at the first failing open, so all is false when fewer than n are free.
        for (int fd; int(opened.size()) < n && (fd = open("/dev/null", O_RDONLY)) >= 0;)
            opened.push_back(fd);
        bool all = int(opened.size()) == n;
        for (int fd : opened)
            close(fd);
        return all;
    }

private:
    rlimit mSaved{};
    std::vector<int> mTaken;
};

TEST_F(ryProcessTest, StartWithoutDescriptorsForItsPipesLeavesNoneOpen) {
    // One whole process and one failure first, from start to deletion: the undefined-
    // behaviour checker of sanitizer builds needs descriptors of its own the first time it
    // checks the objects of a class.
    {
        ryProcess first("true");
        first.Create(true);
        EXPECT_TRUE(first.Wait(10000));
        try {
            throw ryException(EMFILE, "warm-up", "ryProcessTest");
        } catch (const ryException& e) {
            ryException copy(e);
        }
    }
    // Room for nothing, for the status pipe only, and for one or two of the stream pipes.
    for (int spare : {0, 2, 4, 6}) {
        // Constructed before the descriptors are taken, so only Create meets the full table.
        ryProcess process("true");
        DescriptorsTaken taken(spare);
        try {
            process.Create(true);
            ADD_FAILURE() << "started with " << spare << " free descriptors";
        } catch (const ryException& e) {
            EXPECT_EQ(EMFILE, e.GetCode()) << spare;
        }
        // Every descriptor Create opened before failing must be closed again, giving back exactly
        // spare.
        EXPECT_TRUE(DescriptorsTaken::CanOpen(spare)) << spare;
        EXPECT_FALSE(process.IsRunning());
    }
}

std::string ReadAllOutput(ryProcess& process) {
    std::string all;
    ryString chunk;
    // Ends on end of file or when no output comes within ten seconds.
    while (process.WaitForStdOutput(10000)) {
        if (!process.ReadStdOutput(chunk))
            break; // end of file
        all += chunk.GetText();
    }
    return all;
}

TEST_F(ryProcessTest, EnvironmentAdditionsReachOnlyTheChild) {
    ryProcess process("env");
    process.SetEnv("MV_USER", "kasse1");
    // An empty value must keep the variable out of the child's environment.
    process.SetEnv("MV_EMPTY", "");
    process.SetEnv("HOME", "/morvana-home");
    process.Create(true);
    std::string output = ReadAllOutput(process);
    EXPECT_TRUE(process.Wait(10000));
    // The newlines make the match a whole line, not part of another variable.
    EXPECT_NE(std::string::npos, output.find("\nMV_USER=kasse1\n"));
    EXPECT_NE(std::string::npos, output.find("HOME=/morvana-home\n"));
    EXPECT_EQ(std::string::npos, output.find("MV_EMPTY"));
    // The parent's own environment is left as it was.
    EXPECT_EQ(nullptr, getenv("MV_USER"));
}

TEST_F(ryProcessTest, WorkingDirectoryAndInput) {
    // The shell echoes one line read from stdin, then prints its working directory.
    ryProcess process("/bin/sh -c \"read line; echo $line; pwd\"");
    process.SetWorkingDirectory("/tmp");
    process.Create(true);
    process.WriteStdInput(ryString("hallo\n"));
    EXPECT_EQ("hallo\n/tmp\n", ReadAllOutput(process));
    EXPECT_TRUE(process.Wait(10000));
    EXPECT_FALSE(process.IsRunning());
}

void WriteProgram(const std::string& path, const char* text) {
    FILE* file = fopen(path.c_str(), "w");
    // ASSERT in a void helper returns from the helper only; the caller goes on.
    ASSERT_NE(nullptr, file) << path;
    fputs(text, file);
    fclose(file);
    chmod(path.c_str(), 0700);
}

TEST_F(ryProcessTest, ProgramsAreFoundAndRunAsTheShellWouldFromTheWorkingDirectory) {
    char directory[] = "/tmp/morvana-search-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string base = directory;
    mkdir((base + "/bin").c_str(), 0700);
    WriteProgram(base + "/bin/tool", "#!/bin/sh\necho tool $1\n");
    WriteProgram(base + "/bin/plain", "echo plain $1\n"); // no "#!" line
    WriteProgram(base + "/here", "#!/bin/sh\necho here $1\n");
    mkdir((base + "/locked").c_str(), 0700);
    WriteProgram(base + "/locked/tool", "#!/bin/sh\necho locked\n");
    // Without execute permission, so the search must pass it by.
    chmod((base + "/locked/tool").c_str(), 0600);

    struct Case {
        std::string command, path, output;
    } cases[] = {
        // A file without "#!" runs with the shell, by path and when found by the search.
        {base + "/bin/plain x", "", "plain x\n"},
        {"plain y", "bin:/usr/bin:/bin", "plain y\n"},
        // Relative and empty entries of the child's PATH count from its working directory.
        {"tool z", "/nonexistent:bin:/usr/bin:/bin", "tool z\n"},
        {"here w", "/usr/bin::/bin", "here w\n"},
        // A file that may not be run does not end the search.
        {"tool v", "locked:bin:/usr/bin:/bin", "tool v\n"},
    };
    for (const Case& c : cases) {
        ryProcess process(c.command.c_str());
        process.SetWorkingDirectory(directory);
        if (!c.path.empty())
            process.SetEnv("PATH", c.path.c_str());
        try {
            process.Create(true);
        } catch (const ryException& e) {
            ADD_FAILURE() << c.command << ": " << e.GetText().GetText();
            continue;
        }
        EXPECT_EQ(c.output, ReadAllOutput(process)) << c.command;
        EXPECT_TRUE(process.Wait(10000));
    }
    // Files go before their directories; the empty name removes the base directory last.
    for (const char* name :
         {"/bin/tool", "/bin/plain", "/here", "/locked/tool", "/bin", "/locked", ""})
        remove((base + name).c_str());
}

TEST_F(ryProcessTest, ChildIgnoringTermIsKilledAfterTheWait) {
    ryProcess process("/bin/sh -c \"trap '' TERM; echo ready; sleep 30\"");
    process.Create(true);
    // Waiting for "ready" makes sure the trap is set before SIGTERM is sent.
    ASSERT_TRUE(process.WaitForStdOutput(10000)); // the trap is set
    pid_t pid = process.GetPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process.Terminate());
    // Passing false leaves the child running when the wait times out.
    EXPECT_FALSE(process.Wait(300, false));
    EXPECT_TRUE(process.IsRunning());
    // Stop returns false because the child did not end within 200 ms, yet leaves it no longer
    // running.
    EXPECT_FALSE(process.Stop(200));
    EXPECT_FALSE(process.IsRunning());
    // Polls for up to ten seconds for the pid to disappear.
    for (int i = 0; i < 1000 && kill(pid, 0) == 0; ++i)
        usleep(10000);
    EXPECT_NE(0, kill(pid, 0));
    EXPECT_TRUE(process.Wait(0));
}

TEST_F(ryProcessTest, WaitOnAChildAlreadyReapedReturnsTrue) {
    ryProcess process("true");
    process.Create();
    pid_t pid = process.GetPid();
    // The reaper takes the child, but the registry entry of a loopless process stays until a
    // loop reads the record: a Wait now must not hang.
    for (int i = 0; i < 1000 && kill(pid, 0) == 0; ++i)
        usleep(10000);
    EXPECT_TRUE(process.Wait(2000));
}

// Keeps the SIGCHLD reaper away while it lives: an ended child stays until reaped by hand.
class ReaperPaused {
public:
    // SIG_DFL, not SIG_IGN, so ended children stay as zombies for waitpid.
    ReaperPaused() {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGCHLD, &standard, &mSaved);
    }
    ~ReaperPaused() { sigaction(SIGCHLD, &mSaved, nullptr); }

private:
    struct sigaction mSaved {};
};

TEST_F(ryProcessTest, ChildTheReaperTookIsNotSignalledAndItsEndIsTakenIn) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "Kill" : "Terminate");
        ryProcess process("/bin/sh -c \"exit 3\"");
        pid_t pid;
        {
            // What the reaper does: reap the child and write its end record. No loop reads
            // the record (as at shutdown), and the child's id is free for another process.
            ReaperPaused paused;
            process.Create();
            pid = process.GetPid();
            int status = 0;
            ASSERT_EQ(pid, waitpid(pid, &status, 0));
            // A temporary loop serves only to write the end record as the reaper would.
            ryEventLoop().SigChild(pid, WEXITSTATUS(status));
        }
        if (kill)
            process.Kill();
        else
            EXPECT_TRUE(process.Terminate());
        // Either call must take in the record: no pid left to signal, the ended pid kept and exit
        // code 3.
        EXPECT_FALSE(process.IsRunning());
        EXPECT_EQ(0, process.GetPid());
        EXPECT_EQ(pid, process.GetEndedPid());
        EXPECT_EQ(3, process.GetExitCode());
    }
}

TEST_F(ryProcessTest, OnlyChildrenNotYetReapedAreSignalled) {
    ReaperPaused paused;
    pid_t running = fork();
    if (running == 0) {
        // pause keeps this child alive until the SIGTERM below.
        pause();
        _exit(0);
    }
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    pid_t reaped = fork();
    if (reaped == 0)
        _exit(0);
    ASSERT_GT(running, 0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(reaped, waitpid(reaped, nullptr, 0));
    siginfo_t info;
    // WNOWAIT waits for the end but leaves the child to be reaped.
    ASSERT_EQ(0, waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT)); // ended, not reaped

    // A zombie still counts as a child to signal; a reaped pid does not.
    EXPECT_TRUE(ryEventLoop::SignalChild(running, SIGTERM));
    EXPECT_TRUE(ryEventLoop::SignalChild(ended, SIGTERM));
    EXPECT_FALSE(ryEventLoop::SignalChild(reaped, SIGTERM));
    int status = 0;
    ASSERT_EQ(running, waitpid(running, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // Reaps the zombie that waitid left.
    EXPECT_EQ(ended, waitpid(ended, nullptr, 0));
}

TEST_F(ryProcessTest, SignalsRacingTheReaperEndEveryChild) {
    // Children that end while they are signalled: the reaper and the signals take turns.
    std::vector<std::unique_ptr<ryProcess>> children;
    for (int i = 0; i < 30; ++i) {
        // Odd indexes end at once with true; even ones sleep until terminated.
        children.emplace_back(new ryProcess(i % 2 ? "true" : "sleep 30"));
        children.back()->Create();
    }
    for (std::unique_ptr<ryProcess>& child : children)
        child->Terminate();
    for (std::unique_ptr<ryProcess>& child : children) {
        EXPECT_TRUE(child->Wait(10000));
        EXPECT_FALSE(child->IsRunning());
    }
}

// Gone, or ended and waiting for whoever adopted it to reap it.
bool HasEnded(pid_t pid) {
    // A missing stat file means the process is gone.
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "r");
    if (!file)
        return true;
    char line[512] = {};
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    // The state letter follows the last ')' and a space, since the command name may itself hold
    // ')'.
    const char* state = read ? strrchr(line, ')') : nullptr;
    return state && (state[2] == 'Z' || state[2] == 'X');
}

TEST_F(ryProcessTest, TerminateReachesAnAttachedProcessThatIsNoChild) {
    // The shell starts sleep in the background and ends, so sleep is not our child.
    ryProcess starter("/bin/sh -c \"sleep 30 >/dev/null 2>&1 & echo $!\"");
    starter.Create(true);
    // The shell printed the background pid, read back here with atoi.
    pid_t pid = atoi(ReadAllOutput(starter).c_str());
    EXPECT_TRUE(starter.Wait(10000));
    ASSERT_GT(pid, 0);
    ryProcess attached;
    ASSERT_TRUE(attached.Attach(pid));
    EXPECT_TRUE(attached.Terminate());
    for (int i = 0; i < 1000 && !HasEnded(pid); ++i)
        usleep(10000);
    EXPECT_TRUE(HasEnded(pid));
    attached.Detach();
}

// Starts children from its own thread and counts how each one's end is reported.
class ChildrenTask : public ryTask {
public:
    static constexpr int kChildren = 50;
    std::vector<std::unique_ptr<ryProcess>> processes;
    std::vector<int> terminations = std::vector<int>(kChildren, 0);
    std::vector<std::string> output = std::vector<std::string>(kChildren);
    int wrongExitCodes = 0;
    int outputAfterEnd = 0;
    int ended = 0;

    bool OnInit() override {
        for (int i = 0; i < kChildren; ++i) {
            ryString command;
            command.Format("/bin/sh -c \"echo out%d; exit 3\"", i);
            // Passing this ties each child's callbacks to the task.
            processes.emplace_back(new ryProcess(this, command.GetText()));
            processes.back()->Create(true);
        }
        return true;
    }
    int IndexOf(ryProcess* process) {
        for (size_t i = 0; i < processes.size(); ++i)
            if (processes[i].get() == process)
                return int(i);
        return -1;
    }
    void OnReadProcessPipe(ryProcessPipe& pipe) override {
        int index = IndexOf(pipe.GetProcess());
        ryString chunk;
        // The pipe is drained before the index check, so an unknown pipe does not stay readable.
        pipe.ReadAll(chunk);
        if (index < 0)
            return;
        // Output arriving after the child's end is counted; the test expects none.
        if (terminations[size_t(index)] > 0)
            ++outputAfterEnd;
        output[size_t(index)] += chunk.GetText();
    }
    void OnProcessTerminate(ryProcess& process) override {
        int index = IndexOf(&process);
        // ASSERT here returns from the callback only.
        ASSERT_GE(index, 0);
        ++terminations[size_t(index)];
        wrongExitCodes += process.GetExitCode() != 3;
        // The last of the 50 ends the task's loop.
        if (++ended == kChildren)
            StopLoop();
    }
};

TEST_F(ryProcessTest, HundredChildrenFromTwoTasksEachReportedOnceAfterTheirOutput) {
    ChildrenTask first, second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(first.WaitForEnd(60000));
    ASSERT_TRUE(second.WaitForEnd(60000));
    for (ChildrenTask* task : {&first, &second}) {
        // Each of the 50 children per task must be reported exactly once, with exit code 3 and its
        // whole output first.
        EXPECT_EQ(std::vector<int>(ChildrenTask::kChildren, 1), task->terminations);
        EXPECT_EQ(0, task->wrongExitCodes);
        EXPECT_EQ(0, task->outputAfterEnd);
        for (int i = 0; i < ChildrenTask::kChildren; ++i)
            EXPECT_EQ("out" + std::to_string(i) + "\n", task->output[size_t(i)]);
    }
}

TEST_F(ryProcessTest, AttachFindsARunningProcessByNameAndPid) {
    ryProcess child("sleep 30");
    child.Create();
    ryProcess byPid;
    EXPECT_TRUE(byPid.Attach(child.GetPid()));
    // An attach by pid alone learns no command line.
    EXPECT_EQ(ryString("<unknown>"), byPid.GetCommandLine());
    ryProcess byName;
    ASSERT_EQ(0, access("/bin/ps", X_OK)) << "ps (procps) is needed";
    // The name is matched against the whole command line, arguments included.
    EXPECT_TRUE(byName.Attach("sleep 30"));
    EXPECT_EQ(ryString("sleep 30"), byName.GetCommandLine());
    ryProcess none;
    EXPECT_FALSE(none.Attach("morvana-no-such-process-name"));
    child.Kill();
    byPid.Detach();
}

} // namespace
