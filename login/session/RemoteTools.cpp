/*
 * Owns the redirectors and programs that remote mode starts, each tied to a line id of the
 * connections view. Starts always bring up the redirector before its program, so the program finds
 * the port listening. Find maps an id to its redirector and program; Probe, End and Forget work
 * through it. Ending stops programs before redirectors, each group under a single shared deadline.
 */
#include "RemoteTools.h"

#include "ryDeadline.h"
#include "ryException.h"

#include <chrono>
#include <thread>

RemoteTools::RemoteTools(ryEventLoop* loop) : mLoop(loop) {}

// Ends programs and redirectors, so nothing started here outlives the object.
RemoteTools::~RemoteTools() {
    EndAll();
}

// The throw propagates out of the start methods, which then record nothing for the failed
// redirector.
void RemoteTools::StartRedirector(RedirectSrv& redirector) {
    if (!redirector.Start())
        ThrowException(-1, "Tunnel nicht gestartet", "RemoteTools::StartRedirector");
}

int RemoteTools::ReplaceMainRegister(std::unique_ptr<MasterRedirectSrv> redirector, int32_t id) {
    // The old one ends (its destructor stops it and waits) before the new one takes over.
    mMainRegister.reset();
    mMainRegisterId = 0;
    StartRedirector(*redirector);
    mMainRegister = std::move(redirector);
    mMainRegisterId = id;
    return mMainRegister->GetPort();
}

int RemoteTools::StartTool(std::unique_ptr<RedirectSrv> redirector, const ryString& commandLine,
                           int32_t delayMs, int32_t id) {
    // Done before adding, so the list keeps only programs that may still be running, plus every
    // redirector.
    PruneEnded();
    StartRedirector(*redirector);
    int port = redirector->GetPort();
    // The line is listed with its redirector before the program exists; the program is attached
    // only after Create.
    mTools.push_back({id, std::move(redirector), nullptr});
    auto program = std::make_unique<ryProcess>(mLoop);
    // Split into arguments at blanks, never run through a shell.
    program->SetCommandLine(commandLine.GetText(), false);
    // Blocks the worker thread for delayMs while the redirector already accepts connections.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    program->Create();
    mTools.back().program = std::move(program);
    return port;
}

int RemoteTools::ReplaceRemoteAdminTunnel(std::unique_ptr<RedirectSrv> redirector, int32_t id) {
    mRemoteAdminTunnel.reset();
    mRemoteAdminId = 0;
    StartRedirector(*redirector);
    mRemoteAdminTunnel = std::move(redirector);
    mRemoteAdminId = id;
    return mRemoteAdminTunnel->GetPort();
}

// The tunnel and its id are left alone, so the new program belongs to the current tunnel's line.
void RemoteTools::StartRemoteAdmin(std::unique_ptr<ryProcess> program) {
    if (mRemoteAdmin)
        EndPrograms({mRemoteAdmin.get()});
    mRemoteAdmin.reset();
    program->Create();
    mRemoteAdmin = std::move(program);
}

void RemoteTools::PruneEnded() {
    // Only the program goes; the Tool entry and its redirector stay for the session.
    for (Tool& tool : mTools) {
        // Its end was reported already (OnProcessTerminate came first): nothing waits on it.
        if (tool.program && !tool.program->IsRunning())
            tool.program.reset();
    }
}

void RemoteTools::EndAll() {
    std::vector<ryProcess*> programs;
    if (mRemoteAdmin)
        programs.push_back(mRemoteAdmin.get());
    for (Tool& tool : mTools)
        if (tool.program)
            programs.push_back(tool.program.get());
    EndPrograms(programs);
    mRemoteAdmin.reset();
    for (Tool& tool : mTools)
        tool.program.reset();
    // Redirectors end only after every program has ended or been killed; tools whose program was
    // pruned contribute only their redirector.
    std::vector<RedirectSrv*> redirectors;
    if (mRemoteAdminTunnel)
        redirectors.push_back(mRemoteAdminTunnel.get());
    for (Tool& tool : mTools)
        redirectors.push_back(tool.redirector.get());
    if (mMainRegister)
        redirectors.push_back(mMainRegister.get());
    EndRedirectors(redirectors);
    mRemoteAdminTunnel.reset();
    mTools.clear();
    mMainRegister.reset();
    mMainRegisterId = 0;
    mRemoteAdminId = 0;
}

// Id 0 never matches, so lines started without an id can be neither probed nor ended alone. Tools
// are searched first: if a tool and the main register both had id 7, Find would return the tool.
RemoteTools::Parts RemoteTools::Find(int32_t id) const {
    Parts parts;
    if (id == 0)
        return parts;
    for (const Tool& tool : mTools)
        if (tool.id == id)
            return {tool.redirector.get(), tool.program.get(), false};
    if (id == mMainRegisterId && mMainRegister)
        return {mMainRegister.get(), nullptr, true};
    if (id == mRemoteAdminId && mRemoteAdminTunnel)
        return {mRemoteAdminTunnel.get(), mRemoteAdmin.get(), false};
    return parts;
}

// Removes every tool with this id, not just the first one.
void RemoteTools::Forget(int32_t id) {
    mTools.remove_if([id](const Tool& tool) { return tool.id == id; });
    if (id == mMainRegisterId) {
        mMainRegister.reset();
        mMainRegisterId = 0;
    }
    if (id == mRemoteAdminId) {
        mRemoteAdmin.reset();
        mRemoteAdminTunnel.reset();
        mRemoteAdminId = 0;
    }
}

bool RemoteTools::Probe(int32_t id, RedirectSrv::Counters& counters, bool& running) const {
    Parts parts = Find(id);
    if (!parts.redirector)
        return false;
    counters = parts.redirector->GetCounters();
    // A found main register always counts as running.
    running = parts.mainRegister || (parts.program && parts.program->IsRunning());
    return true;
}

bool RemoteTools::End(int32_t id, RedirectSrv::Counters& last) {
    Parts parts = Find(id);
    if (!parts.redirector)
        return false;
    if (parts.program)
        EndPrograms({parts.program});
    EndRedirectors({parts.redirector});
    // Read after the redirector stopped, so no tunnel changes the counters afterwards; Forget then
    // deletes the parts.
    last = parts.redirector->GetCounters();
    Forget(id);
    return true;
}

// Lines started with id 0 are left out.
std::vector<int32_t> RemoteTools::GetIds() const {
    std::vector<int32_t> ids;
    for (const Tool& tool : mTools)
        if (tool.id != 0)
            ids.push_back(tool.id);
    if (mMainRegister && mMainRegisterId != 0)
        ids.push_back(mMainRegisterId);
    if (mRemoteAdminTunnel && mRemoteAdminId != 0)
        ids.push_back(mRemoteAdminId);
    return ids;
}

// A program that has been pruned or was never held here gives 0.
int32_t RemoteTools::IdOf(const ryProcess& process) const {
    if (&process == mRemoteAdmin.get())
        return mRemoteAdminId;
    for (const Tool& tool : mTools)
        if (&process == tool.program.get())
            return tool.id;
    return 0;
}

void RemoteTools::EndPrograms(const std::vector<ryProcess*>& programs) {
    // All are asked at once and waited for under one deadline, so that many tools cannot add
    // up to a long wait.
    for (ryProcess* program : programs)
        program->Terminate();
    // The deadline is shared: with three programs and 2000 ms, if the first needs 1500 ms the
    // other two only get the remaining 500 ms before Kill.
    ryDeadline deadline(kProgramEndWaitMs);
    for (ryProcess* program : programs)
        if (!program->Wait(deadline.LeftMs(), true))
            program->Kill();
}

void RemoteTools::EndRedirectors(const std::vector<RedirectSrv*>& redirectors) {
    for (RedirectSrv* redirector : redirectors)
        redirector->StopLoop();
    // Redirectors have no forced end; whatever WaitForEnd returns is ignored and the callers
    // delete them afterwards.
    ryDeadline deadline(kRedirectorEndWaitMs);
    for (RedirectSrv* redirector : redirectors)
        redirector->WaitForEnd(deadline.LeftMs());
}
