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

int RemoteTools::ReplaceMainRegister(std::unique_ptr<MasterRedirectSrv> redirector) {
    // The old one ends (its destructor stops it and waits) before the new one takes over.
    mMainRegister.reset();
    StartRedirector(*redirector);
    mMainRegister = std::move(redirector);
    return mMainRegister->GetPort();
}

int RemoteTools::StartTool(std::unique_ptr<RedirectSrv> redirector, const ryString& commandLine,
                           int32_t delayMs) {
    PruneEnded();
    StartRedirector(*redirector);
    int port = redirector->GetPort();
    mToolRedirectors.push_back(std::move(redirector));
    auto program = std::make_unique<ryProcess>(mLoop);
    // Split into arguments at blanks, never run through a shell.
    program->SetCommandLine(commandLine.GetText(), false);
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    program->Create();
    mTools.push_back(std::move(program));
    return port;
}

int RemoteTools::ReplaceRemoteAdminTunnel(std::unique_ptr<RedirectSrv> redirector) {
    mRemoteAdminTunnel.reset();
    StartRedirector(*redirector);
    mRemoteAdminTunnel = std::move(redirector);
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
    for (auto it = mTools.begin(); it != mTools.end();) {
        // Its end was reported already (OnProcessTerminate came first): nothing waits on it.
        if (!(*it)->IsRunning())
            it = mTools.erase(it);
        else
            ++it;
    }
}

void RemoteTools::EndAll() {
    std::vector<ryProcess*> programs;
    if (mRemoteAdmin)
        programs.push_back(mRemoteAdmin.get());
    for (auto& tool : mTools)
        programs.push_back(tool.get());
    EndPrograms(programs);
    mRemoteAdmin.reset();
    mTools.clear();
    std::vector<RedirectSrv*> redirectors;
    if (mRemoteAdminTunnel)
        redirectors.push_back(mRemoteAdminTunnel.get());
    for (auto& redirector : mToolRedirectors)
        redirectors.push_back(redirector.get());
    if (mMainRegister)
        redirectors.push_back(mMainRegister.get());
    EndRedirectors(redirectors);
    mRemoteAdminTunnel.reset();
    mToolRedirectors.clear();
    mMainRegister.reset();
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
