#include "ryProcess.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "ryFile.h"
#include "ryMutex.h"
#include "ryStringList.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kMaxArguments = 126;
constexpr int32_t kStartWaitMs = 5000;

// One child of the process and the object that started it.
class ryPid {
public:
    ryPid(pid_t pid, ryProcess* process) : mPid(pid), mProcess(process) {}
    pid_t mPid;
    ryProcess* mProcess;
};

// The child-process registry: every child that a ryProcess started and whose end is not yet
// recorded. Also guards the state of ryProcess that the recording loop changes. Never
// destroyed: loops that outlive main (those of single instances, ended by exit handlers) may
// still read a child's end.
ryMutex& RegistryMutex() {
    static ryMutex* mutex = new ryMutex("ryProcess::sRegistryMutex");
    return *mutex;
}

ryList<ryPid>& Registry() {
    static ryList<ryPid>* entries = new ryList<ryPid>();
    return *entries;
}

void SleepMs(int ms) {
    timespec pause{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

constexpr char kShell[] = "/bin/sh";

// Everything the child needs, prepared before fork: after fork in a threaded process only
// async-signal-safe calls are allowed, so the child neither allocates nor frees; it only
// fills the room made here.
class ExecPlan {
public:
    std::vector<ryString> arguments;
    std::vector<ryString> environment;
    ryString directory;

    void Seal();
    // In the child, after chdir: runs the program as execvp would and returns the errno when
    // that fails. A name without "/" is searched for in the child's PATH, so relative entries
    // count from the working directory; a file that exec cannot run as it is (no "#!" line)
    // is run by the shell.
    int Exec();

private:
    // The PATH entry (length bytes at entry) joined with the name, in the room made by Seal.
    const char* Candidate(const char* entry, size_t length, const char* name, size_t nameLength);
    int ExecFile(const char* path);

    ryString mSearchPath;
    std::vector<char*> mArgv;
    std::vector<char*> mEnvp;
    // The shell, the file, then the arguments after the program's name.
    std::vector<char*> mShellArgv;
    // Room for the longest "entry/name" the search can build.
    std::vector<char> mCandidate;
};

void ExecPlan::Seal() {
    mSearchPath = "/bin:/usr/bin"; // what the C library searches without a PATH
    for (ryString& entry : environment) {
        mEnvp.push_back(const_cast<char*>(entry.GetText()));
        if (std::strncmp(entry.GetText(), "PATH=", 5) == 0)
            mSearchPath = entry.Mid(5);
    }
    mEnvp.push_back(nullptr);
    mShellArgv.push_back(const_cast<char*>(kShell));
    mShellArgv.push_back(nullptr); // the file, filled in by the child
    for (ryString& argument : arguments) {
        mArgv.push_back(const_cast<char*>(argument.GetText()));
        if (mArgv.size() > 1)
            mShellArgv.push_back(mArgv.back());
    }
    mArgv.push_back(nullptr);
    mShellArgv.push_back(nullptr);
    size_t nameLength = arguments.empty() ? 0 : size_t(arguments[0].GetLength());
    mCandidate.resize(size_t(mSearchPath.GetLength()) + nameLength + 2);
}

int ExecPlan::Exec() {
    const char* name = mArgv[0];
    if (!name || !*name)
        return ENOENT;
    if (std::strchr(name, '/'))
        return ExecFile(name);
    size_t nameLength = std::strlen(name);
    bool denied = false;
    int error = ENOENT;
    for (const char* entry = mSearchPath.GetText();;) {
        const char* end = entry;
        while (*end && *end != ':')
            ++end;
        error = ExecFile(Candidate(entry, size_t(end - entry), name, nameLength));
        // As execvp: a file that may not be run is reported only when no later entry has one;
        // an entry without the file goes on; any other failure ends the search.
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                 error != ETIMEDOUT)
            return error;
        if (!*end)
            break;
        entry = end + 1;
    }
    return denied ? EACCES : error;
}

const char* ExecPlan::Candidate(const char* entry, size_t length, const char* name,
                                size_t nameLength) {
    std::memcpy(mCandidate.data(), entry, length);
    // An empty entry stands for the working directory.
    if (length > 0)
        mCandidate[length++] = '/';
    std::memcpy(mCandidate.data() + length, name, nameLength + 1);
    return mCandidate.data();
}

int ExecPlan::ExecFile(const char* path) {
    execve(path, mArgv.data(), mEnvp.data());
    if (errno != ENOEXEC)
        return errno;
    mShellArgv[1] = const_cast<char*>(path);
    execve(kShell, mShellArgv.data(), mEnvp.data());
    return ENOEXEC;
}

bool NameMatches(const char* entry, const ryString& name) {
    return std::strncmp(entry, name.GetText(), size_t(name.GetLength())) == 0 &&
           entry[name.GetLength()] == '=';
}

// The parent's environment with the additions put in: a pair with an empty value is skipped.
void BuildEnvironment(const ryFieldList& additions, std::vector<ryString>& out) {
    for (char** entry = environ; entry && *entry; ++entry) {
        bool replaced = false;
        for (const ryField* field : additions.GetFields())
            replaced =
                replaced || (!field->GetValue().IsEmpty() && NameMatches(*entry, field->GetName()));
        if (!replaced)
            out.emplace_back(*entry);
    }
    for (const ryField* field : additions.GetFields()) {
        if (field->GetValue().IsEmpty() || field->GetName().IsEmpty())
            continue;
        ryString pair;
        pair.Format("%s=%s", field->GetName().GetText(), field->GetValue().GetText());
        out.push_back(pair);
    }
}

// Async-signal-safe: writes errno as decimal text to the status pipe and leaves.
[[noreturn]] void ReportFromChild(int statusFd, int error) {
    char digits[12];
    int length = 0;
    unsigned value = unsigned(error);
    do {
        digits[sizeof digits - 1 - size_t(length++)] = char('0' + value % 10);
        value /= 10;
    } while (value && length < int(sizeof digits));
    (void)!write(statusFd, digits + sizeof digits - length, size_t(length));
    _exit(error);
}

[[noreturn]] void RunChild(ExecPlan& plan, int statusFd, const int streams[3]) {
    setsid();
    const char* directory = plan.directory.GetText();
    if (*directory && chdir(directory) != 0)
        ReportFromChild(statusFd, errno);
    for (int stream = 0; stream < 3; ++stream)
        if (streams[stream] >= 0 && dup2(streams[stream], stream) < 0)
            ReportFromChild(statusFd, errno);
    ReportFromChild(statusFd, plan.Exec());
}

// The pipe through which the child reports a failed start. Both ends are closed when the
// object goes, so no way out of Create, thrown or not, leaves them open.
class StatusPipe {
public:
    StatusPipe() {
        if (pipe2(mFds, O_CLOEXEC) != 0)
            ThrowErrno("ryProcess::Create() pipe");
    }
    StatusPipe(const StatusPipe&) = delete;
    StatusPipe& operator=(const StatusPipe&) = delete;
    ~StatusPipe() {
        Close(mFds[0]);
        Close(mFds[1]);
    }
    int GetWriteDescriptor() const { return mFds[1]; }
    // The parent's part once the child has its copy.
    void CloseWrite() { Close(mFds[1]); }
    // The child's start report: empty when the exec succeeded (or nothing came in time).
    ryString ReadStartStatus();

private:
    static void Close(int& fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int mFds[2] = {-1, -1};
};

ryString StatusPipe::ReadStartStatus() {
    pollfd entry{mFds[0], POLLIN | POLLERR | POLLHUP | POLLNVAL, 0};
    int ready;
    do
        ready = poll(&entry, 1, kStartWaitMs);
    while (ready < 0 && errno == EINTR);
    char buffer[20] = {};
    if (ready > 0) {
        ssize_t got = read(mFds[0], buffer, 19);
        if (got < 0)
            buffer[0] = 0;
    }
    Close(mFds[0]);
    return ryString(buffer);
}

} // namespace

void ryProcessPipe::DispatchReadable(ryEventLoop& loop) {
    loop.OnReadProcessPipe(*this);
}

ryProcess::ryProcess() {
    Init(nullptr);
}

ryProcess::ryProcess(ryEventLoop* loop) {
    Init(loop);
}

ryProcess::ryProcess(const char* commandLine) {
    Init(nullptr);
    SetCommandLine(commandLine, true);
}

ryProcess::ryProcess(ryEventLoop* loop, const char* commandLine) {
    Init(loop);
    SetCommandLine(commandLine, true);
}

void ryProcess::Init(ryEventLoop* loop) {
    mLoop = loop;
    ryEventLoop::SetChildExitHandler(&ryProcess::RecordChildExit);
}

ryProcess::~ryProcess() {
    LeaveLoop();
    DropPipes();
    ryMutexLocker locker(&RegistryMutex());
    if (mKillOnDelete && mRunning)
        SignalChild(SIGKILL);
    if (mPid > 0)
        RemoveRegistryEntries(mPid);
}

void ryProcess::SetCommandLine(const char* commandLine, bool normalise) {
    mCommandLine = commandLine;
    if (!normalise)
        return;
    mCommandLine.ReplaceChar('\\', '/');
    ryStringList words;
    SplitArguments(mCommandLine, words);
    ryString first;
    for (const ryString* word : words)
        if (!word->IsEmpty()) {
            first = *word;
            break;
        }
    int32_t slash = first.FindLastChar('/');
    mProgramName = slash >= 0 ? first.Mid(slash + 1) : first;
}

void ryProcess::SetCommand(const char* text, const char* expand) {
    ryString rest(text);
    rest.TrimLeft(" ");
    ryString program;
    bool quoted = false;
    int32_t end = 0;
    for (; end < rest.GetLength(); ++end) {
        char c = rest.CharAt(end);
        if (c == '"')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            break;
        else
            program.AppendChar(c);
    }
    program.ReplaceChar('\\', '/');
    if (expand && *expand) {
        ryFile file;
        file.SetName(program.GetText(), true);
        program = file.GetName();
    }
    ryString line = QuoteArgument(program);
    ryString words = rest.Mid(end);
    words.TrimLeft(" ");
    if (!words.IsEmpty()) {
        line.AppendChar(' ');
        line.Append(words);
    }
    SetCommandLine(line.GetText(), true);
}

void ryProcess::SplitArguments(const ryString& commandLine, ryStringList& arguments) {
    arguments.Clear();
    if (commandLine.IsEmpty())
        return;
    ryString word;
    bool quoted = false;
    for (int32_t i = 0; i <= commandLine.GetLength(); ++i) {
        char c = i < commandLine.GetLength() ? commandLine.CharAt(i) : 0;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == 0 || (!quoted && (c == ' ' || c == ';'))) {
            if (arguments.GetCount() < kMaxArguments)
                arguments.Append(word);
            word.Clear();
        } else {
            word.AppendChar(c);
        }
    }
}

ryString ryProcess::QuoteArgument(const ryString& argument) {
    if (argument.ContainsChar('"')) {
        ryString text;
        text.Format("Argument with a double quote: %.200s", argument.GetText());
        ThrowException(-1, text.GetText(), "ryProcess::QuoteArgument()");
    }
    if (!argument.ContainsChar(' ') && !argument.ContainsChar(';'))
        return argument;
    ryString quoted;
    quoted.Format("\"%s\"", argument.GetText());
    return quoted;
}

void ryProcess::CreatePipes() {
    try {
        for (int stream = 0; stream < 3; ++stream) {
            mPipes[stream].reset(new ryProcessPipe(stream == 0 ? nullptr : mLoop, this, stream));
            mPipes[stream]->Create();
        }
    } catch (...) {
        DropPipes(); // the pipes made so far would stay open until the next start
        throw;
    }
}

void ryProcess::Create(bool withPipes, bool viaShell) {
    {
        ryMutexLocker locker(&RegistryMutex());
        mRunning = false;
        mExitCode = 0;
    }
    mSemaphore.Drain();

    ExecPlan plan;
    if (viaShell) {
        plan.arguments = {ryString("/bin/sh"), ryString("-c"), mCommandLine};
    } else {
        ryStringList words;
        SplitArguments(mCommandLine, words);
        for (const ryString* word : words)
            plan.arguments.push_back(*word);
    }
    BuildEnvironment(mEnvironment, plan.environment);
    plan.directory = mDirectory;
    plan.Seal();
    ryString where;
    where.Format("ryProcess::Create() execvp(Cmd: %s Dir: %s)", mCommandLine.GetText(),
                 mDirectory.GetText());

    StatusPipe status;
    DropPipes();
    if (withPipes)
        CreatePipes();
    int childStreams[3] = {-1, -1, -1};
    if (withPipes) {
        childStreams[0] = mPipes[0]->GetReadDescriptor();
        childStreams[1] = mPipes[1]->GetWriteDescriptor();
        childStreams[2] = mPipes[2]->GetWriteDescriptor();
    }

    // The registry lock is held across fork until the entry exists, so a child that ends at
    // once cannot have its end recorded (and dropped as unknown) before it is registered.
    ryMutexLocker locker(&RegistryMutex());
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        mPid = 0;
        locker.Unlock();
        DropPipes();
        ryString forkWhere;
        forkWhere.Format("ryProcess::Create() fork(%s)", mCommandLine.GetText());
        ThrowError(error, forkWhere.GetText());
    }
    if (pid == 0)
        RunChild(plan, status.GetWriteDescriptor(), childStreams);

    SetEventHandle(mSemaphore.GetReadDescriptor(), ryEventHandle::kSemaphore);
    Registry().AppendPtr(new ryPid(pid, this), true);
    mPid = pid;
    mAdopted = false;
    mStartTime = time(nullptr);
    if (mLoop)
        mLoop->AddClient(this, false);
    mRunning = true;
    locker.Unlock();

    status.CloseWrite();
    if (withPipes) {
        mPipes[0]->CloseRead();
        mPipes[1]->CloseWrite();
        mPipes[2]->CloseWrite();
    }
    ryString report = status.ReadStartStatus();
    if (!report.IsEmpty()) {
        DropPipes();
        LeaveLoop();
        {
            ryMutexLocker registry(&RegistryMutex());
            RemoveRegistryEntries(pid);
            mRunning = false;
            mPid = 0;
            mEndedPid = pid;
        }
        ThrowError(report.ToInt(), where.GetText());
    }
}

void ryProcess::RecordChildExit(int32_t pid, int32_t exitCode) {
    ryMutexLocker locker(&RegistryMutex());
    ryList<ryPid>& registry = Registry();
    for (ryList<ryPid>::Item* item = registry.GetHead(); item; item = item->GetNext()) {
        ryPid* entry = item->GetMember();
        if (entry->mPid != pid)
            continue;
        ryProcess* process = entry->mProcess;
        process->mRunning = false;
        process->mEndTime = time(nullptr);
        process->mEndedPid = pid;
        process->mPid = 0;
        process->mExitCode = exitCode;
        process->mSemaphore.TryRelease();
        registry.Remove(item);
        return;
    }
}

void ryProcess::RemoveRegistryEntries(pid_t pid) {
    ryMutexLocker locker(&RegistryMutex());
    ryList<ryPid>& registry = Registry();
    for (ryList<ryPid>::Item* item = registry.GetHead(); item;) {
        ryList<ryPid>::Item* next = item->GetNext();
        if (item->GetMember()->mPid == pid)
            registry.Remove(item);
        item = next;
    }
}

void ryProcess::DispatchReadable(ryEventLoop& loop) {
    for (int stream = 1; stream <= 2; ++stream) {
        try {
            if (mPipes[stream] && mPipes[stream]->Peek(true))
                loop.OnReadProcessPipe(*mPipes[stream]);
        } catch (const ryException&) {
            // The output is lost, the end must still be reported.
        }
    }
    FinishEnded();
    loop.OnProcessTerminate(*this);
}

void ryProcess::FinishEnded() {
    {
        ryMutexLocker locker(&RegistryMutex());
        mEndTime = time(nullptr);
        if (mPid > 0) {
            mEndedPid = mPid;
            mPid = 0;
        }
        mRunning = false;
    }
    DropPipes();
    LeaveLoop();
}

void ryProcess::LeaveLoop() {
    if (mLoop)
        mLoop->RemoveClient(this, false);
}

void ryProcess::DropPipes() {
    for (std::unique_ptr<ryProcessPipe>& pipe : mPipes)
        pipe.reset();
}

bool ryProcess::Terminate() {
    ryMutexLocker locker(&RegistryMutex());
    if (mRunning)
        SignalChild(SIGTERM);
    return true;
}

void ryProcess::SignalChild(int signal) {
    // The reaper may have taken the child while no loop read its end record (at shutdown,
    // say): reading the records now takes such an end into this object's state.
    ryEventLoop::ReadChildExits();
    if (mPid <= 0)
        return;
    // An adopted process is no child of ours, so nothing can tell whether its id was reused.
    if (mAdopted)
        kill(mPid, signal);
    else
        ryEventLoop::SignalChild(mPid, signal);
}

bool ryProcess::Wait(int32_t timeoutMs, bool dropPipes) {
    LeaveLoop();
    if (dropPipes)
        DropPipes();
    pid_t pid;
    {
        ryMutexLocker locker(&RegistryMutex());
        if (mPid <= 0 || !mRunning)
            return true;
        pid = mPid;
        RemoveRegistryEntries(pid);
    }
    for (int32_t elapsed = 0;;) {
        int status = 0;
        pid_t result = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        ryMutexLocker locker(&RegistryMutex());
        if (result == pid) {
            mExitCode = (status >> 8) & 0xFF;
            mRunning = false;
            mEndedPid = pid;
            mPid = 0;
            return true;
        }
        if (result == 0) {
            if (elapsed + 100 > timeoutMs)
                return false;
            locker.Unlock();
            SleepMs(100);
            elapsed += 100;
            continue;
        }
        if (errno == EINTR) {
            locker.Unlock();
            SleepMs(50);
            continue;
        }
        mRunning = false;
        mExitCode = 0;
        return errno == ECHILD;
    }
}

void ryProcess::Kill() {
    LeaveLoop();
    DropPipes();
    ryMutexLocker locker(&RegistryMutex());
    SignalChild(SIGKILL);
    mRunning = false;
    if (mPid > 0) {
        RemoveRegistryEntries(mPid);
        mPid = 0;
    }
}

bool ryProcess::Stop(int32_t timeoutMs) {
    LeaveLoop();
    DropPipes();
    // The running flag stays set until Wait knows: cleared first, Wait would report an end
    // that never happened and the child would never be killed.
    Terminate();
    if (Wait(timeoutMs, true))
        return true;
    Kill();
    return false;
}

void ryProcess::Detach() {
    LeaveLoop();
    DropPipes();
    ryMutexLocker locker(&RegistryMutex());
    mRunning = false;
}

bool ryProcess::Attach(const char* name) {
    if (!name || !*name)
        return false;
    FILE* listing = popen("ps -ef 2>/dev/null", "r");
    if (!listing)
        ThrowErrno("ryProcess::Attach() popen()");
    char line[1024];
    if (!fgets(line, sizeof line, listing)) {
        int error = errno;
        pclose(listing);
        ThrowError(error, "ryProcess::Attach() fgets()");
    }
    ryString header(line);
    ryStringList columns;
    header.Split(columns, " \t\n");
    int32_t pidColumn = header.Find("PID");
    bool hasCommand = columns.GetMemberPosition(ryString("COMMAND")) >= 0 ||
                      columns.GetMemberPosition(ryString("CMD")) >= 0;
    bool found = false;
    if (columns.GetMemberPosition(ryString("PID")) >= 0 && hasCommand) {
        while (!found && fgets(line, sizeof line, listing)) {
            int32_t length = int32_t(std::strlen(line));
            if (pidColumn >= length)
                continue;
            int32_t start = pidColumn;
            while (start > 0 && line[start - 1] != ' ')
                --start;
            pid_t pid = pid_t(std::strtol(line + start, nullptr, 10));
            if (pid > 0 && std::strstr(line, name)) {
                found = true;
                ryMutexLocker locker(&RegistryMutex());
                mPid = pid;
                mAdopted = true;
                mRunning = true;
                mCommandLine = name;
            }
        }
    }
    pclose(listing);
    return found;
}

bool ryProcess::Attach(pid_t pid) {
    if (pid <= 0)
        return false;
    // The listing is only consulted for the process id; a live process is enough.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    ryMutexLocker locker(&RegistryMutex());
    mPid = pid;
    mAdopted = true;
    mRunning = true;
    mCommandLine = "<unknown>";
    return true;
}

bool ryProcess::PollOutput(bool wantOut, bool wantErr, bool& outReady, bool& errReady,
                           int32_t timeoutMs, const char* where) {
    outReady = errReady = false;
    pollfd entries[2];
    int count = 0;
    if (wantOut && mPipes[1])
        entries[count++] = {mPipes[1]->GetReadDescriptor(), POLLIN, 0};
    if (wantErr && mPipes[2])
        entries[count++] = {mPipes[2]->GetReadDescriptor(), POLLIN, 0};
    if (count == 0 || (wantOut && !mPipes[1]) || (wantErr && !mPipes[2]))
        return false;
    int ready;
    do
        ready = poll(entries, nfds_t(count), timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        ThrowErrno(where);
    for (int i = 0; i < count; ++i) {
        if (!entries[i].revents)
            continue;
        if (wantOut && entries[i].fd == mPipes[1]->GetReadDescriptor())
            outReady = true;
        else
            errReady = true;
    }
    return ready > 0;
}

bool ryProcess::WaitForOutput(bool& outReady, bool& errReady, int32_t timeoutMs) {
    return PollOutput(true, true, outReady, errReady, timeoutMs, "ryProcess::WaitForOutput poll()");
}

bool ryProcess::WaitForStdOutput(int32_t timeoutMs) {
    bool out, err;
    return PollOutput(true, false, out, err, timeoutMs, "ryProcess::WaitForStdOutput poll()");
}

bool ryProcess::WaitForErrOutput(int32_t timeoutMs) {
    bool out, err;
    return PollOutput(false, true, out, err, timeoutMs, "ryProcess::WaitForErrOutput poll()");
}

bool ryProcess::ReadStdOutput(ryString& out) {
    return mPipes[1] && mPipes[1]->ReadAll(out);
}

bool ryProcess::ReadErrOutput(ryString& out) {
    return mPipes[2] && mPipes[2]->ReadAll(out);
}

void ryProcess::WriteStdInput(const ryString& data) {
    if (mPipes[0])
        mPipes[0]->Write(data);
}

int ryProcess::GetExitCode() const {
    ryMutexLocker locker(&RegistryMutex());
    return mExitCode;
}

bool ryProcess::IsRunning() const {
    ryMutexLocker locker(&RegistryMutex());
    return mRunning;
}

pid_t ryProcess::GetPid() const {
    ryMutexLocker locker(&RegistryMutex());
    return mPid;
}

pid_t ryProcess::GetEndedPid() const {
    ryMutexLocker locker(&RegistryMutex());
    return mEndedPid;
}

time_t ryProcess::GetEndTime() const {
    ryMutexLocker locker(&RegistryMutex());
    return mEndTime;
}
