#include "RemoteTools.h"

#include "ryDeadline.h"
#include "ryException.h"

#include <chrono>
#include <thread>

RemoteTools::RemoteTools(ryEventLoop* loop) : mLoop(loop) {}

RemoteTools::~RemoteTools() {
    EndAll();
}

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
    PruneEnded();
    StartRedirector(*redirector);
    int port = redirector->GetPort();
    mTools.push_back({id, std::move(redirector), nullptr});
    auto program = std::make_unique<ryProcess>(mLoop);
    // Split into arguments at blanks, never run through a shell.
    program->SetCommandLine(commandLine.GetText(), false);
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

void RemoteTools::StartRemoteAdmin(std::unique_ptr<ryProcess> program) {
    if (mRemoteAdmin)
        EndPrograms({mRemoteAdmin.get()});
    mRemoteAdmin.reset();
    program->Create();
    mRemoteAdmin = std::move(program);
}

void RemoteTools::PruneEnded() {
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

const RemoteTools::Tool* RemoteTools::FindTool(int32_t id) const {
    for (const Tool& tool : mTools)
        if (id != 0 && tool.id == id)
            return &tool;
    return nullptr;
}

bool RemoteTools::Probe(int32_t id, RedirectSrv::Counters& counters, bool& running) const {
    if (id == 0)
        return false;
    if (const Tool* tool = FindTool(id)) {
        counters = tool->redirector->GetCounters();
        running = tool->program && tool->program->IsRunning();
        return true;
    }
    if (id == mMainRegisterId && mMainRegister) {
        counters = mMainRegister->GetCounters();
        running = true;
        return true;
    }
    if (id == mRemoteAdminId && mRemoteAdminTunnel) {
        counters = mRemoteAdminTunnel->GetCounters();
        running = mRemoteAdmin && mRemoteAdmin->IsRunning();
        return true;
    }
    return false;
}

bool RemoteTools::End(int32_t id, RedirectSrv::Counters& last) {
    if (id == 0)
        return false;
    for (auto it = mTools.begin(); it != mTools.end(); ++it) {
        if (it->id != id)
            continue;
        if (it->program)
            EndPrograms({it->program.get()});
        EndRedirectors({it->redirector.get()});
        last = it->redirector->GetCounters();
        // The redirector's destructor closes its listener: the port is free.
        mTools.erase(it);
        return true;
    }
    if (id == mMainRegisterId && mMainRegister) {
        EndRedirectors({mMainRegister.get()});
        last = mMainRegister->GetCounters();
        mMainRegister.reset();
        mMainRegisterId = 0;
        return true;
    }
    if (id == mRemoteAdminId && mRemoteAdminTunnel) {
        if (mRemoteAdmin)
            EndPrograms({mRemoteAdmin.get()});
        mRemoteAdmin.reset();
        EndRedirectors({mRemoteAdminTunnel.get()});
        last = mRemoteAdminTunnel->GetCounters();
        mRemoteAdminTunnel.reset();
        mRemoteAdminId = 0;
        return true;
    }
    return false;
}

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
    ryDeadline deadline(kProgramEndWaitMs);
    for (ryProcess* program : programs)
        if (!program->Wait(deadline.LeftMs(), true))
            program->Kill();
}

void RemoteTools::EndRedirectors(const std::vector<RedirectSrv*>& redirectors) {
    for (RedirectSrv* redirector : redirectors)
        redirector->StopLoop();
    ryDeadline deadline(kRedirectorEndWaitMs);
    for (RedirectSrv* redirector : redirectors)
        redirector->WaitForEnd(deadline.LeftMs());
}
