#pragma once
#include "LoginSettings.h"
#include "LoginWorker.h"
#include "RemoteConnections.h"
#include "RemoteLists.h"
#include "RemoteTools.h"
#include "TunnelPlan.h"
#include "ryJournal.h"
#include "ryProcess.h"
#include "rySockClnt.h"

#include <memory>

// The worker of remote mode: keeps one TLS connection to the remote server, announces the
// client, logs the user in and relays the list requests; and for the tools it asks the server
// for a tunnel, starts a redirector to it and the tool on the redirector's port (RemoteTools).
// Requests arrive from the dialog; replies go back as GUI messages. Runs on its own thread;
// the dialog only posts to it.
//
// Every start is a line of the connections view (RemoteConnections). "connections" sends the
// list, "disconnect" (field "id") ends one line's program and redirector, "clearconnections"
// forgets the ended and failed lines; each is answered with the GUI message "connections",
// which is also sent on its own when a line starts, ends or fails. The figures are read only
// then: nothing here runs on a timer.
class LoginVpn : public LoginWorker {
public:
    LoginVpn(const char* hostName, const char* osUser, const char* osDescription, int installId,
             bool connectAtStart);
    ~LoginVpn() override;

    // The remote server ([Remote] "Server", "Port"); until set, the defaults of LoginSettings.
    void SetServer(const char* host, int port);
    // How the server's certificate is checked: a pinned SHA-256 fingerprint, else a CA file
    // (with the host name), else the system's trust store.
    void SetTls(const char* fingerprint, const char* caFile);
    // The waits for the server's replies (10000 ms for "login", 15000 ms for the lists).
    void SetReplyTimeouts(int32_t loginMs, int32_t listMs);
    // The waits for the tunnel replies: 15000 ms for the main register's, 10000 ms for tools.
    void SetTunnelTimeouts(int32_t mainRegisterMs, int32_t toolMs);
    // The command templates of the tools ([Tools], see ToolCommand).
    void SetToolCommand(TunnelPlan::Tool tool, const char* pattern);
    // The port of the remote administration program's tunnel server on the remote server's
    // host (TunnelPlan::kRemoteAdminPort unless set).
    void SetRemoteAdminPort(int port) { mRemoteAdminPort = port; }
    // The pause between setting up the file-copy tool and starting it (500 ms).
    void SetFileCopyDelay(int32_t ms) { mFileCopyDelayMs = ms; }
    // Keeps a short journal of the support work in path: each connection as it starts
    // ("tool_start") and ends ("tool_end": when, how many bytes, how it ended), with the
    // installation, the tool and the remote user; never a password or key. Before Start.
    static constexpr int64_t kJournalMaxBytes = 256 * 1024;
    void SetJournal(const char* path);

    bool OnInit() override;
    void OnExit() override;
    void OnMessage(ryMessage& message) override;
    void OnReadSocket(rySockClnt& socket) override;
    void OnProcessTerminate(ryProcess& process) override;
    void OnThreadTerminate(ryThread& thread) override;

private:
    // The name of the request being served (the worker serves one at a time).
    ryString mRequested;
    void Connect();
    void Login(ryMessage& request);
    void JournalConnection(const RemoteConnections::Row& row);
    void Relay(ryMessage& request, int32_t waitMs);
    // Keeps the names of a list reply the dialog is sent.
    void Remember(const ryMessage& reply);
    // The installation (or for a login's desktop, the login) a tool request goes to, by the
    // lists remembered; its id when they do not have it.
    ryString ConnectionName(const ryMessage& request, TunnelPlan::Tool tool) const;
    void StartLoginTunnel(ryMessage& request);
    // "startloginvpn", "startvpn", "startssh", "startwinscp", "startbrowser".
    void StartTunnelTool(ryMessage& request, TunnelPlan::Tool tool, const char* where);
    // Asks the server for the tool's tunnel: false (the dialog told) without a usable reply.
    bool AskForTunnel(ryMessage& request, TunnelPlan::Tool tool, ryMessage& reply);
    std::unique_ptr<RedirectSrv> MakeRedirector(const TunnelPlan& plan, bool mainRegister) const;
    void StartRemoteAdmin(ryMessage& request);
    // A new line of the connections view for a start of tool on redirector.
    int32_t AddConnection(const ryMessage& request, TunnelPlan::Tool tool,
                          const RedirectSrv& redirector, const TunnelPlan& plan);
    // Tells the worker when the redirector's tunnels are all gone or fail.
    void WatchRedirector(RedirectSrv& redirector);
    // Reads every active line's figures: true when one ended or failed just now.
    bool RefreshConnections();
    // The list to the dialog: as the answer to request (null: unasked).
    void SendConnections(const ryMessage* request) const;
    void Disconnect(ryMessage& request);
    // A line that was replaced by a new start of its kind ends.
    void EndReplaced(int32_t& id);
    // Tells the dialog of a failed request: "error" with the text.
    void Fail(ryMessage& request, const ryString& text) const;
    // Sends the outcome of the request being served to the dialog, named name: "error",
    // "toolstarted", "adminstarted" carry the field "request" with the name the dialog gave the
    // request, so that it knows which of its waits has ended.
    void Answer(ryMessage& message, const char* name) const;
    // Sends request and hands the reply (or "error" without one) to the dialog.
    void Exchange(ryMessage& request, int32_t waitMs);
    // The reply to the request just sent under requestName: a message of that name or
    // "error"; false when none came within waitMs.
    bool AwaitReply(const ryString& requestName, ryMessage& reply, int32_t waitMs);

    ryString mHostName;
    ryString mOsUser;
    ryString mOsDescription;
    int mInstallId;
    bool mConnectAtStart;
    ryString mServer{LoginSettings::DefaultText(LoginSettings::Key::Server)};
    int mPort = LoginSettings::DefaultNumber(LoginSettings::Key::Port);
    // The user of the last login asked for, for the journal.
    ryString mUserName;
    std::unique_ptr<ryJournal> mJournal;
    ryString mFingerprint;
    ryString mCaFile;
    int32_t mLoginWaitMs = 10000;
    int32_t mListWaitMs = 15000;
    int32_t mMainRegisterWaitMs = 15000;
    int32_t mToolWaitMs = 10000;
    int32_t mFileCopyDelayMs = 500;
    int mRemoteAdminPort = TunnelPlan::kRemoteAdminPort;
    ryString mToolCommands[6];
    rySockClnt mSocket{this};
    RemoteConnections mConnections;
    // The lists the server last sent through this worker: they name the installations and
    // logins the connections go to (the requests carry only their ids).
    RemoteLists mKnown;
    // The lines of the main register's and the administration program's tunnels (0: none).
    int32_t mMainRegisterLine = 0;
    int32_t mRemoteAdminLine = 0;
    // Declared after the socket: ended first, while the worker's loop still exists.
    RemoteTools mTools{this};
};
