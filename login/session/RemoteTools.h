#pragma once
#include "MasterRedirectSrv.h"
#include "RedirectSrv.h"
#include "ryProcess.h"

#include <list>
#include <memory>
#include <vector>

// What remote mode starts for the support person: the redirector to the installation's main
// register (at most one), a redirector and a program per tool, and the remote administration
// program with its redirector (at most one of each). Ended tool programs leave their list when
// the next tool starts or at the end; their redirectors stay for the session, since a tool
// whose launcher ends at once (a terminal) still connects later.
// Threads: the worker's thread alone; the redirectors run in threads of their own.
class RemoteTools {
public:
    // The longest wait for each program to end after SIGTERM, then SIGKILL.
    static constexpr int32_t kProgramEndWaitMs = 2000;
    // The longest wait for the redirectors to end.
    static constexpr int32_t kRedirectorEndWaitMs = 5000;

    // loop: the worker's loop, told when a program ends.
    explicit RemoteTools(ryEventLoop* loop);
    ~RemoteTools();

    // Starts the redirector to the main register in place of the previous one; its local port.
    int ReplaceMainRegister(std::unique_ptr<MasterRedirectSrv> redirector);
    // Starts the redirector, then the program (the command line its port gave) after
    // delayMs; the tool's local port.
    int StartTool(std::unique_ptr<RedirectSrv> redirector, const ryString& commandLine,
                  int32_t delayMs = 0);
    // Starts the redirector of the remote administration program in place of the previous one;
    // its local port.
    int ReplaceRemoteAdminTunnel(std::unique_ptr<RedirectSrv> redirector);
    // Starts the remote administration program in place of the previous one (which is ended).
    void StartRemoteAdmin(std::unique_ptr<ryProcess> program);
    bool IsRemoteAdmin(const ryProcess& process) const { return &process == mRemoteAdmin.get(); }
    // Ends everything: the remote administration program and every tool (SIGTERM, then SIGKILL
    // for those that have not ended within kProgramEndWaitMs, all under one deadline), then the
    // redirectors (under one deadline of kRedirectorEndWaitMs).
    void EndAll();

private:
    // Forgets the tool programs that have ended.
    void PruneEnded();
    static void StartRedirector(RedirectSrv& redirector);
    static void EndPrograms(const std::vector<ryProcess*>& programs);
    static void EndRedirectors(const std::vector<RedirectSrv*>& redirectors);

    ryEventLoop* mLoop;
    std::unique_ptr<MasterRedirectSrv> mMainRegister;
    std::vector<std::unique_ptr<RedirectSrv>> mToolRedirectors;
    std::list<std::unique_ptr<ryProcess>> mTools;
    std::unique_ptr<RedirectSrv> mRemoteAdminTunnel;
    std::unique_ptr<ryProcess> mRemoteAdmin;
};
