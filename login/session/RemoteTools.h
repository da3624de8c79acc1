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
// whose launcher ends at once (a terminal) still connects later. Each start names the line of
// the connections view it belongs to (an id; 0: none), by which its figures are read and it is
// ended alone.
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
    int ReplaceMainRegister(std::unique_ptr<MasterRedirectSrv> redirector, int32_t id = 0);
    // Starts the redirector, then the program (the command line its port gave) after
    // delayMs; the tool's local port.
    int StartTool(std::unique_ptr<RedirectSrv> redirector, const ryString& commandLine,
                  int32_t delayMs = 0, int32_t id = 0);
    // Starts the redirector of the remote administration program in place of the previous one;
    // its local port. The program started next belongs to its line.
    int ReplaceRemoteAdminTunnel(std::unique_ptr<RedirectSrv> redirector, int32_t id = 0);
    // Starts the remote administration program in place of the previous one (which is ended).
    void StartRemoteAdmin(std::unique_ptr<ryProcess> program);
    bool IsRemoteAdmin(const ryProcess& process) const { return &process == mRemoteAdmin.get(); }
    // Ends everything: the remote administration program and every tool (SIGTERM, then SIGKILL
    // for those that have not ended within kProgramEndWaitMs, all under one deadline), then the
    // redirectors (under one deadline of kRedirectorEndWaitMs).
    void EndAll();

    // The counters of the line's redirector and whether its program runs (the main register's
    // line has no program: it runs while its redirector is there). False for no line of id.
    bool Probe(int32_t id, RedirectSrv::Counters& counters, bool& running) const;
    // Ends the line's program as EndAll does and its redirector with its tunnels, whose port
    // is free afterwards; last: the redirector's final counters. False for no line of id.
    bool End(int32_t id, RedirectSrv::Counters& last);
    // The ids of the lines still here: tools, the main register, the administration program.
    std::vector<int32_t> GetIds() const;
    // The id of the line a program belongs to (0: none).
    int32_t IdOf(const ryProcess& process) const;

private:
    struct Tool {
        int32_t id;
        std::unique_ptr<RedirectSrv> redirector;
        std::unique_ptr<ryProcess> program; // null once it ended and was forgotten
    };
    // What a line's id names: its redirector and its program (either may be null), and
    // whether it is the main register's (which has no program of its own and counts as
    // running while its redirector does).
    struct Parts {
        RedirectSrv* redirector = nullptr;
        ryProcess* program = nullptr;
        bool mainRegister = false;
    };
    Parts Find(int32_t id) const;
    // Deletes what id names (the redirector's destructor frees its port).
    void Forget(int32_t id);
    // Forgets the tool programs that have ended.
    void PruneEnded();
    static void StartRedirector(RedirectSrv& redirector);
    static void EndPrograms(const std::vector<ryProcess*>& programs);
    static void EndRedirectors(const std::vector<RedirectSrv*>& redirectors);

    ryEventLoop* mLoop;
    std::unique_ptr<MasterRedirectSrv> mMainRegister;
    int32_t mMainRegisterId = 0;
    std::list<Tool> mTools;
    std::unique_ptr<RedirectSrv> mRemoteAdminTunnel;
    std::unique_ptr<ryProcess> mRemoteAdmin;
    int32_t mRemoteAdminId = 0;
};
