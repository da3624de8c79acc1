/*
 * Implements the remote-mode worker. Each dialog request enters OnMessage, which records its name
 * in mRequested and dispatches it, and every handler's ryException is turned into an "error"
 * answer so the loop keeps serving. Server traffic goes through mSocket in frames ended by
 * kTerminator, with AwaitReply separating replies from pushes and late answers. A tool start runs
 * AskForTunnel, TunnelPlan::Make, MakeRedirector, WatchRedirector and AddConnection, then hands
 * the redirector to mTools. Line figures are read from mTools.Probe only on a "connections"
 * request, an idle post from a redirector, or a process ending.
 */
#include "LoginVpn.h"

#include "MasterRedirectSrv.h"
#include "ToolCommand.h"
#include "TunnelKey.h"
#include "ryDeadline.h"
#include "ryDecimal.h"
#include "ryException.h"
#include "ryRandom.h"
#include "ryStopWatch.h"

#include <ctime>

namespace {

// Every message written to or read from the server is framed by this character; WriteMessage and
// ReadMessage must use the same one.
constexpr const char* kTerminator = "\f";
// The "error" text the dialog gets when no reply came within the request's wait.
constexpr const char* kNoReply = "Keine Antwort vom Server!";
constexpr const char* kUnknownRequest = "Unbekannte Message vom RemoteSrv: %s";
// The key the worker makes for a tunnel to a login's desktop: 32 bytes, Base64.
constexpr int32_t kLoginKeyBytes = 32;
// The remote administration program, as the server serves it, in the program folder.
constexpr const char* kRemoteAdmin = "RemoteAdmin";

// The tunnel key the server handed out; one that makes no key is refused here, in the user's
// words, before any tunnel is tried with it.
TunnelKey KeyOf(const TunnelPlan& plan) {
    // Check only validates the server's text; the key is built from that same text once it passes.
    // The throw reaches the dialog through the catch of the caller of MakeRedirector, before any
    // redirector exists.
    int32_t byteCount = 0;
    if (TunnelKey::Check(plan.key, byteCount) != TunnelKey::Fault::kNone)
        ThrowException(-1, "Ung\xfcltiger Tunnelschl\xfcssel vom Server",
                       "LoginVpn::MakeRedirector");
    return TunnelKey(plan.key);
}

// The tools as the connections view names them.
const char* ToolLabel(TunnelPlan::Tool tool) {
    using Tool = TunnelPlan::Tool;
    // The label goes into the tool column of the line AddConnection makes; the empty string after
    // the switch covers a value outside the enumeration.
    switch (tool) {
    case Tool::kLoginDesktop:
        return "VNC";
    case Tool::kMainRegister:
        return "Hauptkasse";
    case Tool::kSsh:
        return "SSH";
    case Tool::kFileCopy:
        return "Dateien";
    case Tool::kBrowser:
        return "Browser";
    case Tool::kRemoteAdmin:
        return "Verwalten";
    }
    return "";
}

// The reason given to a line that EndReplaced ends because a new start of its kind took its place.
constexpr const char* kReplaced = "Durch neue Verbindung ersetzt";
constexpr const char* kUnknownConnection = "Unbekannte Verbindung: %s";
// Posted to the worker by a redirector whose tunnels are all gone or fail.
constexpr const char* kConnectionsIdle = "connectionsidle";

// What the server sends on its own, outside any reply.
bool IsPush(const ryMessage& message) {
    // AwaitReply and OnReadSocket both use this test and hand such messages to StartLoginTunnel.
    return message.IsNamed("startlogintunnel") || message.IsNamed("ssltunnel");
}

} // namespace

// Keeps the client's identity for the "init" announcement and the login; server, TLS, waits and
// tool commands come through the setters.
LoginVpn::LoginVpn(const char* hostName, const char* osUser, const char* osDescription,
                   int installId, bool connectAtStart)
    : LoginWorker("LoginVpn"), mHostName(hostName), mOsUser(osUser), mOsDescription(osDescription),
      mInstallId(installId), mConnectAtStart(connectAtStart) {}

LoginVpn::~LoginVpn() = default;

void LoginVpn::SetServer(const char* host, int port) {
    mServer = host;
    mPort = port;
}

void LoginVpn::SetTls(const char* fingerprint, const char* caFile) {
    mFingerprint = fingerprint;
    mCaFile = caFile;
}

void LoginVpn::SetReplyTimeouts(int32_t loginMs, int32_t listMs) {
    mLoginWaitMs = loginMs;
    mListWaitMs = listMs;
}

void LoginVpn::SetTunnelTimeouts(int32_t mainRegisterMs, int32_t toolMs) {
    mMainRegisterWaitMs = mainRegisterMs;
    mToolWaitMs = toolMs;
}

void LoginVpn::SetToolCommand(TunnelPlan::Tool tool, const char* pattern) {
    mToolCommands[int(tool)] = pattern;
}

// Opens the socket lazily. Every request that needs the server calls this, so after OnReadSocket
// closes the socket, the next request reconnects. Host, port and TLS are taken from the setters at
// that moment, so a changed server applies only from the next open. WatchClient comes before Open
// so that the loop sees the socket's data.
void LoginVpn::Connect() {
    if (mSocket.IsOpen())
        return;
    WatchClient(mSocket);
    mSocket.SetHost(mServer.GetText(), mPort);
    mSocket.UseSSL(mFingerprint.GetText(), mCaFile.GetText());
    mSocket.Open(GetConnectTimeout());
}

bool LoginVpn::OnInit() {
    Log(1, "LoginVpn::OnInit %s", mHostName.GetText());
    // The ends of connections go where the worker logs.
    mConnections.SetLog(GetLog());
    // Without connectAtStart, nothing is sent until the first request connects.
    if (!mConnectAtStart)
        return true;
    try {
        Connect();
        // Announces the client once; a failure is only logged and the worker still starts, since
        // the next request tries Connect again.
        ryMessage init(ryString("init"));
        init.SetField("os_user", mOsUser);
        init.SetField("os_desc", mOsDescription);
        init.SetField("hostname", mHostName);
        init.SetLongField("installid", mInstallId);
        mSocket.WriteMessage(init, kTerminator);
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::OnInit %s ignored", mHostName.GetText());
    }
    return true;
}

void LoginVpn::OnMessage(ryMessage& message) {
    Log(1, "LoginVpn::OnMessage, %s", LogText(message).GetText());
    // Set before dispatch so that every Answer, including the one in the catch below, names this
    // request.
    mRequested = message.GetName();
    try {
        if (message.IsNamed("login"))
            Login(message);
        else if (message.IsNamed("getinstallations") || message.IsNamed("getlogins"))
            Relay(message, mListWaitMs);
        else if (message.IsNamed("startlogintunnel"))
            StartLoginTunnel(message);
        else if (message.IsNamed("startloginvpn"))
            StartTunnelTool(message, TunnelPlan::Tool::kLoginDesktop, "LoginVpn::StartLoginVpn");
        else if (message.IsNamed("startvpn"))
            StartTunnelTool(message, TunnelPlan::Tool::kMainRegister, "LoginVpn::StartVpn");
        else if (message.IsNamed("startssh"))
            StartTunnelTool(message, TunnelPlan::Tool::kSsh, "LoginVpn::StartSSH");
        else if (message.IsNamed("startwinscp"))
            StartTunnelTool(message, TunnelPlan::Tool::kFileCopy, "LoginVpn::StartWinScp");
        else if (message.IsNamed("startbrowser"))
            StartTunnelTool(message, TunnelPlan::Tool::kBrowser, "LoginVpn::StartBrowser");
        else if (message.IsNamed("startremoteadmin"))
            StartRemoteAdmin(message);
        else if (message.IsNamed("connections")) {
            // The figures are read first so that the list sent carries the current byte counts and
            // states.
            RefreshConnections();
            SendConnections(&message);
        } else if (message.IsNamed("disconnect"))
            Disconnect(message);
        else if (message.IsNamed("clearconnections")) {
            // The refresh after clearing brings the remaining lines up to date before the list is
            // answered.
            mConnections.Clear();
            RefreshConnections();
            SendConnections(&message);
        } else if (message.IsNamed(kConnectionsIdle)) {
            // Posted from a redirector's thread. The list is sent unasked only when a line
            // actually ended or failed, so an idle post without change sends nothing.
            if (RefreshConnections())
                SendConnections(nullptr);
        } else {
            // A name no branch knows is answered as "error", naming the request.
            ryString text;
            text.Format(kUnknownRequest, message.GetName().GetText());
            message.SetField("text", text);
            Answer(message, "error");
        }
    } catch (const ryException& e) {
        // Any ryException from a handler becomes an "error" with its text, so the worker keeps
        // serving.
        LogException(1, e, "LoginVpn::OnMessage");
        message.SetField("text", e.GetText());
        Answer(message, "error");
    }
}

// On a reply, Remember keeps its names and the reply goes to the dialog as it came, under its own
// name ("login", a list name or "error"). Without one, the request itself is turned into "error"
// with kNoReply.
void LoginVpn::Exchange(ryMessage& request, int32_t waitMs) {
    mSocket.WriteMessage(request, kTerminator);
    ryMessage reply;
    if (AwaitReply(request.GetName(), reply, waitMs)) {
        Remember(reply);
        SendToDialog(reply);
        return;
    }
    request.SetField("text", kNoReply);
    Answer(request, "error");
}

bool LoginVpn::AwaitReply(const ryString& requestName, ryMessage& reply, int32_t waitMs) {
    // The server answers under the request's name, or with "error". Anything else is no answer
    // to this request: a push is handled as one, and a late answer to an earlier request whose
    // wait ran out is dropped, so that it never passes for this one. The wait goes on, under
    // one deadline for the whole request.
    ryDeadline wait(waitMs);
    // Each read gets only what is left of the one deadline. For example, with waitMs 10000 and a
    // push that took 3000 ms to handle, the next read waits at most about 7000 ms. At 0 the loop
    // ends with false.
    for (int32_t left = wait.LeftMs(); left > 0; left = wait.LeftMs()) {
        reply.Clear();
        // False means no frame came within the time left.
        if (!mSocket.ReadMessage(reply, kTerminator, left))
            return false;
        if (reply.GetName() == requestName || reply.IsNamed("error"))
            return true;
        if (IsPush(reply))
            StartLoginTunnel(reply);
        else
            Log(1, "LoginVpn: '%.40s' is no answer to '%s', dropped", reply.GetName().GetText(),
                requestName.GetText());
    }
    return false;
}

void LoginVpn::SetJournal(const char* path) {
    // Every change mConnections reports to the observer becomes a journal record through
    // JournalConnection.
    mJournal = std::make_unique<ryJournal>(path, kJournalMaxBytes, 1);
    mJournal->SetLog(GetLog());
    mConnections.SetObserver([this](const RemoteConnections::Row& row) { JournalConnection(row); });
}

void LoginVpn::JournalConnection(const RemoteConnections::Row& row) {
    // A row in a final state becomes "tool_end" with its figures; any other row becomes
    // "tool_start".
    bool final = RemoteConnections::IsFinal(row.state);
    ryJournalRecord record(final ? "tool_end" : "tool_start");
    ryString server;
    server.Format("%s:%d", mServer.GetText(), mPort);
    record.Add("server", server)
        .Add("user", mUserName)
        .Add("installation", row.start.installation)
        .Add("tool", row.start.tool)
        .Add("transport", row.start.transport)
        .AddNumber("port", row.start.port);
    // row.since is scaled from seconds to milliseconds. For example, since 100 and NowMs 160500
    // give duration_ms 60500.
    if (final) {
        record.Add("start", ryJournalRecord::FormatTime(row.since * 1000))
            .AddNumber("duration_ms", ryJournalRecord::NowMs() - row.since * 1000)
            .AddNumber("bytes_sent", row.up)
            .AddNumber("bytes_received", row.down)
            .Add("result", RemoteConnections::StateName(row.state))
            .Add("reason", row.reason);
    }
    // The support work goes on whether or not it can be noted; the journal logs why not.
    mJournal->Write(record);
}

void LoginVpn::Login(ryMessage& request) {
    // Taken before connecting, so later journal records name the user asked for even if this login
    // fails.
    mUserName = request.GetField("user");
    try {
        // A connect failure is caught here and answered as "error" with its text.
        Connect();
        // The client's identity is added to the dialog's request before it is sent.
        request.SetField("os_user", mOsUser);
        request.SetField("os_desc", mOsDescription);
        request.SetField("hostname", mHostName);
        Exchange(request, mLoginWaitMs);
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::Login");
        request.SetField("text", e.GetText());
        Answer(request, "error");
    }
}

void LoginVpn::Remember(const ryMessage& reply) {
    // Installation lists are stored with the current time, login lists with 0.
    if (reply.IsNamed("login") || reply.IsNamed("getinstallations"))
        mKnown.TakeInstallations(reply, time(nullptr));
    else if (reply.IsNamed("getlogins"))
        mKnown.TakeLogins(reply, 0);
}

ryString LoginVpn::ConnectionName(const ryMessage& request, TunnelPlan::Tool tool) const {
    if (tool == TunnelPlan::Tool::kLoginDesktop) {
        // When the remembered lists lack the id, the field's text itself names the line.
        const RemoteLists::Login* login = mKnown.FindLogin(request.GetField("loginid").ToInt());
        if (login)
            return login->name;
        return request.GetField("loginid");
    }
    const RemoteLists::Installation* installation =
        mKnown.FindInstallation(request.GetField("instid").ToInt());
    if (installation)
        return installation->name;
    return request.GetField("instid");
}

void LoginVpn::Relay(ryMessage& request, int32_t waitMs) {
    Exchange(request, waitMs);
}

void LoginVpn::StartLoginTunnel(ryMessage&) {}

// Uses Answer, so the error carries the name of the request being served.
void LoginVpn::Fail(ryMessage& request, const ryString& text) const {
    request.SetField("text", text);
    Answer(request, "error");
}

// "request" comes from mRequested, not from message, so a newly built message such as
// "toolstarted" still names the dialog's request.
void LoginVpn::Answer(ryMessage& message, const char* name) const {
    message.SetName(name);
    message.SetField("request", mRequested);
    SendToDialog(message);
}

bool LoginVpn::AskForTunnel(ryMessage& request, TunnelPlan::Tool tool, ryMessage& reply) {
    using Tool = TunnelPlan::Tool;
    if (tool == Tool::kLoginDesktop) {
        // For a login's desktop the worker makes the key itself and sends it along. For every
        // other tool, use_ssl "J" becomes ssl_request "1" and anything else "0", and the request
        // is renamed "startvpn".
        request.SetField("key", ryRandom::Base64Key(kLoginKeyBytes));
    } else {
        request.SetField("ssl_request", request.GetField("use_ssl") == "J" ? "1" : "0");
        request.SetName("startvpn");
    }
    // Connect and WriteMessage may throw; StartTunnelTool's catch reports that to the dialog.
    Connect();
    mSocket.WriteMessage(request, kTerminator);
    // The name sent, which for the tools is "startvpn", is the name of the answer.
    if (!AwaitReply(request.GetName(), reply,
                    tool == Tool::kMainRegister ? mMainRegisterWaitMs : mToolWaitMs)) {
        // Fail has already told the dialog, so the caller only returns on false.
        Fail(request, kNoReply);
        return false;
    }
    // A refusal carries the server's text for the user.
    if (reply.IsNamed("error")) {
        Fail(request, reply.GetField("text"));
        return false;
    }
    return true;
}

std::unique_ptr<RedirectSrv> LoginVpn::MakeRedirector(const TunnelPlan& plan,
                                                      bool mainRegister) const {
    // The key is checked first, so a bad one throws before any redirector is made.
    const TunnelKey key = KeyOf(plan);
    std::unique_ptr<RedirectSrv> redirector;
    if (mainRegister)
        redirector = std::make_unique<MasterRedirectSrv>(0, plan.serverHost.GetText(),
                                                         plan.serverPort, plan.targetHost.GetText(),
                                                         plan.targetPort, key, plan.sslData);
    else
        redirector = std::make_unique<RedirectSrv>(0, plan.serverHost.GetText(), plan.serverPort,
                                                   plan.targetHost.GetText(), plan.targetPort, key,
                                                   plan.sslData);
    // TLS tunnels check the remote server as this connection does.
    redirector->SetServerVerification(mFingerprint, mCaFile);
    // Ownership passes to the caller, which must hand the redirector to mTools or drop it.
    return redirector;
}

void LoginVpn::StartTunnelTool(ryMessage& request, TunnelPlan::Tool tool, const char* where) {
    using Tool = TunnelPlan::Tool;
    try {
        ryMessage reply;
        // On false the dialog has already been told.
        if (!AskForTunnel(request, tool, reply))
            return;
        TunnelPlan plan = TunnelPlan::Make(tool, request, reply, mServer, mPort, mServer);
        bool mainRegister = tool == Tool::kMainRegister;
        std::unique_ptr<RedirectSrv> redirector = MakeRedirector(plan, mainRegister);
        // Set before ownership moves to mTools, so idle posts from the redirector's thread reach
        // this worker.
        WatchRedirector(*redirector);
        if (mainRegister) {
            // The cast holds because MakeRedirector built a MasterRedirectSrv when mainRegister is
            // set.
            std::unique_ptr<MasterRedirectSrv> master(
                static_cast<MasterRedirectSrv*>(redirector.release()));
            // The previous main-register line ends with its last figures and its id is reset
            // before the new line takes the field. The port mTools returns is what the dialog gets
            // as the main register, on 127.0.0.1.
            EndReplaced(mMainRegisterLine);
            mMainRegisterLine = AddConnection(request, tool, *master, plan);
            int port = mTools.ReplaceMainRegister(std::move(master), mMainRegisterLine);
            ryMessage connected(ryString("connected"));
            connected.SetField("masterserver", "127.0.0.1");
            connected.SetLongField("masterport", port);
            SendToDialog(connected);
            SendConnections(nullptr);
            return;
        }
        // Checked before any external program is started.
        ThrowIfStopping(where);
        // The template from SetToolCommand is filled with the redirector's local port, "localhost"
        // and the request's installation id.
        ryString command = ToolCommand::Expand(mToolCommands[int(tool)], redirector->GetPort(),
                                               "localhost", request.GetField("instid"));
        Log(1, "%s: %s", where, command.GetText());
        // The line exists before the start, so a failed start shows as ended with its error. The
        // rethrow lets the outer catch tell the dialog.
        int32_t id = AddConnection(request, tool, *redirector, plan);
        try {
            // Only the file-copy tool waits mFileCopyDelayMs (500 ms unless set); the others start
            // at once.
            mTools.StartTool(std::move(redirector), command,
                             tool == Tool::kFileCopy ? mFileCopyDelayMs : 0, id);
        } catch (const ryException& e) {
            mConnections.End(id, e.GetText());
            SendConnections(nullptr);
            throw;
        }
        // The dialog no longer waits for it: a second press may start another.
        ryMessage started(ryString("toolstarted"));
        // A fresh message answers "toolstarted", which frees the dialog's wait for this request.
        Answer(started, "toolstarted");
        SendConnections(nullptr);
    } catch (const ryException& e) {
        LogException(1, e, "%s", where);
        Fail(request, e.GetText());
    }
}

void LoginVpn::StartRemoteAdmin(ryMessage& request) {
    // Kept outside the try so the catch can end the line. It stays 0 when the failure comes before
    // AddConnection.
    int32_t line = 0;
    try {
        // No server request is made here: the plan is built from the request and an empty reply,
        // and the port comes from mRemoteAdminPort.
        TunnelPlan plan = TunnelPlan::Make(TunnelPlan::Tool::kRemoteAdmin, request, ryMessage(),
                                           mServer, mPort, mServer);
        plan.serverPort = mRemoteAdminPort;
        std::unique_ptr<RedirectSrv> tunnel = MakeRedirector(plan, false);
        WatchRedirector(*tunnel);
        // The previous administration line ends first, as with the main register, before the new
        // one is recorded.
        EndReplaced(mRemoteAdminLine);
        mRemoteAdminLine = line =
            AddConnection(request, TunnelPlan::Tool::kRemoteAdmin, *tunnel, plan);
        int port = mTools.ReplaceRemoteAdminTunnel(std::move(tunnel), mRemoteAdminLine);
        // The program is fetched over the server connection into the program folder before it is
        // started.
        Connect();
        ryString program = GetProgramDirectory();
        program.Append(kRemoteAdmin);
        GetFileFromMaster(mSocket, kRemoteAdmin, program.GetText(), nullptr);
        ThrowIfStopping("LoginVpn::StartRemoteAdmin");
        auto admin = std::make_unique<ryProcess>(this);
        ryString server;
        server.Format("localhost:%d", port);
        // The program reaches its database through the local tunnel port formatted into MV_SERVER.
        admin->SetEnv("MV_USER", "remote");
        admin->SetEnv("MV_PASSWD", "");
        admin->SetEnv("MV_SERVER", server.GetText());
        admin->SetEnv("MV_DATABASE", "remote");
        // One argument, however the program folder is named ("/home/u/My Programs/").
        admin->SetCommandLine(ryProcess::QuoteArgument(program).GetText(), false);
        // On success the program belongs to mTools; its end comes back as OnProcessTerminate.
        mTools.StartRemoteAdmin(std::move(admin));
        Answer(request, "adminstarted");
        SendConnections(nullptr);
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::StartRemoteAdmin");
        // The catch ends only the line; the tunnel stays in mTools for the next try.
        Fail(request, e.GetText());
        // Its tunnel stays for the next try; the line without a program ends.
        if (mConnections.End(line, e.GetText()))
            SendConnections(nullptr);
    }
}

int32_t LoginVpn::AddConnection(const ryMessage& request, TunnelPlan::Tool tool,
                                const RedirectSrv& redirector, const TunnelPlan& plan) {
    RemoteConnections::Start start;
    start.installation = ConnectionName(request, tool);
    start.tool = ToolLabel(tool);
    // A plan with sslData is shown as "TLS", one without as "UDP".
    start.transport = plan.sslData.IsEmpty() ? "UDP" : "TLS";
    start.port = redirector.GetPort();
    return mConnections.Add(start, int64_t(time(nullptr)), ryStopWatch::NowMs(), true);
}

void LoginVpn::WatchRedirector(RedirectSrv& redirector) {
    // From the redirector's thread: only a message to this worker, which reads the figures.
    redirector.SetOnIdle([this] { PostMessage(ryMessage(ryString(kConnectionsIdle))); });
}

// The caller's field is reset to 0 through the reference. The last counters are probed before End
// so the ended line keeps its final byte counts.
void LoginVpn::EndReplaced(int32_t& id) {
    if (id != 0) {
        RedirectSrv::Counters last;
        bool running = false;
        if (mTools.Probe(id, last, running))
            mConnections.Update(id, last, running, ryStopWatch::NowMs());
        mConnections.End(id, ryString(kReplaced));
    }
    id = 0;
}

// Ended rows are skipped, and a row mTools no longer knows keeps its figures. Update is evaluated
// before the "||", so every row is updated even after one has finished.
bool LoginVpn::RefreshConnections() {
    bool finished = false;
    int64_t now = ryStopWatch::NowMs();
    for (const RemoteConnections::Row& row : mConnections.GetRows()) {
        if (row.state == RemoteConnections::State::kEnded)
            continue;
        RedirectSrv::Counters counters;
        bool running = false;
        if (mTools.Probe(row.id, counters, running))
            finished = mConnections.Update(row.id, counters, running, now) || finished;
    }
    return finished;
}

// The full list goes out each time; "request" is set only when it answers a dialog request.
void LoginVpn::SendConnections(const ryMessage* request) const {
    ryMessage list;
    mConnections.Fill(list);
    if (request)
        list.SetField("request", request->GetName());
    SendToDialog(list);
}

void LoginVpn::Disconnect(ryMessage& request) {
    const ryString& field = request.GetField("id");
    long long parsed = 0;
    // Text outside 1 to INT32_MAX, such as "", "0" or "x7", becomes 0 before the lookup.
    const int32_t id = ryDecimal::Parse(field, 1, INT32_MAX, parsed) ? int32_t(parsed) : 0;
    if (!mConnections.Has(id)) {
        // The field is cut to 20 characters in the log.
        Log(0, "LoginVpn: disconnect of unknown connection '%.20s' refused", field.GetText());
        ryString text;
        text.Format(kUnknownConnection, field.GetText());
        Fail(request, text);
        return;
    }
    // The line is marked closing before its program and redirector are ended.
    mConnections.SetClosing(id);
    RedirectSrv::Counters last;
    // Its program gets SIGTERM, then SIGKILL; its redirector ends with its tunnels.
    if (mTools.End(id, last))
        mConnections.Update(id, last, false, ryStopWatch::NowMs());
    // Clearing these stops a later start of the same kind from ending this line a second time
    // through EndReplaced.
    if (id == mMainRegisterLine)
        mMainRegisterLine = 0;
    if (id == mRemoteAdminLine)
        mRemoteAdminLine = 0;
    // The line ends with the reason that the user ended it; the refresh then catches other lines
    // that ended with it.
    mConnections.End(id, ryString(RemoteConnections::kUserEnded));
    RefreshConnections();
    SendConnections(&request);
}

void LoginVpn::OnReadSocket(rySockClnt& socket) {
    try {
        // Outside a request: a late reply or a message the server pushed. One per pass; the
        // socket wakes the loop again while frames are pending.
        ryMessage pushed;
        // A frame that is no push, such as a late reply, is read and dropped here.
        if (socket.ReadMessage(pushed, kTerminator, -1) && IsPush(pushed))
            StartLoginTunnel(pushed);
    } catch (const ryException& e) {
        // The connection is outgoing: the address it went to names the server.
        if (e.GetCode() == -1)
            Log(1, "Socket closed from %s", socket.GetAddress().GetText());
        else
            LogException(1, e, "OnReadSocket from %s", socket.GetAddress().GetText());
        socket.Close();
    }
}

void LoginVpn::OnProcessTerminate(ryProcess& process) {
    Log(1, "LoginVpn::OnProcessTerminate: %s", process.GetCommandLine().GetText());
    // Asked first, so that the status log and the "admindied" message both know which kind of
    // program ended.
    bool remoteAdmin = mTools.IsRemoteAdmin(process);
    // Always logged: a tool in a window of its own may have failed where no one saw it.
    int status = process.GetExitCode();
    if (status != 0)
        Log(0, "LoginVpn: %s \"%s\" ended with status %d",
            remoteAdmin ? "remote administration program" : "tool",
            process.GetCommandLine().GetText(), status);
    if (remoteAdmin) {
        // Which program ended: the remote administration program, not a shop's.
        ryMessage died(ryString("admindied"));
        died.SetField("request", "startremoteadmin");
        SendToDialog(died);
    }
    // A program's end may end its line, so the list is resent only when a line actually finished.
    if (RefreshConnections())
        SendConnections(nullptr);
}

void LoginVpn::OnThreadTerminate(ryThread&) {
    Log(1, "LoginVpn::OnThreadTerminate");
}

void LoginVpn::OnExit() {
    Log(1, "LoginVpn::OnExit entered");
    // The server connection closes before the tools end. An exception is logged and skips the
    // "finished" entry.
    try {
        if (mSocket.IsOpen())
            mSocket.Close();
        mTools.EndAll();
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::OnExit");
        return;
    }
    Log(1, "LoginVpn::OnExit finished");
}
