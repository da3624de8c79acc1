/*
 * Worker for local mode that answers the dialog's requests on its own thread. Discover broadcasts
 * the request over UDP up to five times and sends back, as XML, the main registers from the first
 * attempt that finds any. StartAdmin logs in over TCP to the chosen main register and checks the
 * reply. It may replace the login program, or else fetches the administration program and starts
 * it with the login's data in its environment. mAdmin owns the running administration program; its
 * end reaches the dialog through OnProcessTerminate, or through OnTrigger after a kill on the stop
 * deadline, and OnExit ends it on shutdown.
 */
#include "LoginAdmin.h"

#include "ProgramVersion.h"
#include "SessionTexts.h"
#include "ryDeadline.h"
#include "ryException.h"
#include "ryFile.h"
#include "rySockClnt.h"
#include "rySockUDP.h"
#include "ryTable.h"
#include "ryXmlHelper.h"

namespace {

// Every message, sent or read, over UDP or TCP, ends with this form feed.
constexpr const char* kTerminator = "\f";
constexpr int kDiscoverAttempts = 5;
// The order matters: column 0 is filled from the answer's sender address, and kInstIdColumn must
// point at "instid", which keeps each register to one row.
const char* const kRegisterColumns[] = {"masterserver", "masterport", "ipaddr", "mask",
                                        "instid",       "ipadapter",  "kasse"};
constexpr int32_t kInstIdColumn = 4;

} // namespace

LoginAdmin::LoginAdmin(bool remoteMode) : LoginWorker("LoginAdmin"), mRemoteMode(remoteMode) {}

LoginAdmin::~LoginAdmin() = default;

void LoginAdmin::SetDiscovery(const char* address, int port, int answerPort) {
    mDiscoverAddress = address;
    mDiscoverPort = port;
    mDiscoverAnswerPort = answerPort;
}

void LoginAdmin::SendAs(ryMessage& message, const char* name, const char* text) {
    // Renames the caller's message itself: its other fields go along to the dialog, and text is
    // set only when given.
    message.SetName(name);
    if (text)
        message.SetField("text", text);
    SendToDialog(message);
}

void LoginAdmin::OnMessage(ryMessage& message) {
    // Requests under any other name are ignored.
    try {
        if (message.IsNamed("startadmin"))
            StartAdmin(message);
        else if (message.IsNamed("discover"))
            Discover(message);
        else if (message.IsNamed("stopadmin"))
            StopAdminProgram();
    } catch (const ryException& e) {
        LogException(1, e, "LoginAdmin::OnMessage");
        // A search that cannot even start (its port taken, say) ends the search as one that
        // found nothing, with the reason: the window must not wait for it.
        SendAs(message, message.IsNamed("discover") ? "discover_error" : "error",
               e.GetText().GetText());
    }
}

void LoginAdmin::StopAdminProgram() {
    // With nothing running, the stop is only logged and nothing is sent to the dialog.
    if (!mAdmin || !mAdmin->IsRunning()) {
        Log(1, "LoginAdmin::StopAdminProgram: no administration program runs");
        return;
    }
    Log(1, "LoginAdmin::StopAdminProgram: %s", mAdmin->GetCommandLine().GetText());
    mAdmin->Terminate();
    // Its end arrives as OnProcessTerminate; a program that ignores the request is killed.
    mStopDeadline.SetDue(kStopWaitMs);
    // Armed for kStopWaitMs, so that OnTrigger checks whether the program is still running after
    // that time.
    AddClient(&mStopDeadline, false);
}

void LoginAdmin::OnTrigger(ryTrigger& trigger) {
    // Other triggers are not this worker's concern.
    if (&trigger != &mStopDeadline)
        return;
    // Reset and removed so it fires once per stop; a later "stopadmin" arms it again.
    trigger.Reset();
    RemoveClient(&mStopDeadline, false);
    // If the program ended in time, OnProcessTerminate has already reported it, and nothing more
    // is sent.
    if (mAdmin && mAdmin->IsRunning()) {
        Log(0, "LoginAdmin: the administration program did not end within %d ms; killed",
            kStopWaitMs);
        // A killed process leaves the loop unreported: its end is told here.
        mAdmin->Kill();
        SendToDialog(ryMessage(ryString("admindied")));
    }
}

void LoginAdmin::Discover(ryMessage& request) {
    // Bound to the answer port; if Open throws, the OnMessage handler answers with
    // "discover_error".
    rySockUDP socket(mDiscoverAnswerPort);
    Watch(socket);
    socket.Open();
    socket.SetBroadcast(true);

    ryTable registers;
    for (const char* column : kRegisterColumns)
        registers.AddColumn(column);
    // Tells the registers which port to answer on.
    request.SetLongField("discover_port", mDiscoverAnswerPort);

    // Each attempt sends the request again and waits up to mDiscoverWaitMs, so with the defaults a
    // search that finds nothing takes about 5 × 1000 ms.
    for (int attempt = 0; attempt < kDiscoverAttempts; ++attempt) {
        socket.WriteMessageTo(mDiscoverAddress.GetText(), mDiscoverPort, request, kTerminator);
        int32_t rowsBefore = registers.GetRowCount();
        CollectAnswers(socket, registers);
        if (registers.GetRowCount() > rowsBefore) {
            ryString xml;
            // All registers found go in one fresh "discover" message, in the "insts" field.
            ryXmlHelper::SaveTableToXml(registers, xml);
            ryMessage found(ryString("discover"));
            found.SetField("insts", xml.GetText());
            SendToDialog(found);
            return;
        }
    }
    // No register answered in any attempt: the request goes back renamed, with no text.
    SendAs(request, "discover_error");
}

void LoginAdmin::CollectAnswers(rySockUDP& socket, ryTable& registers) {
    // One deadline for the whole attempt: answers that keep coming do not prolong it.
    ryDeadline attempt(mDiscoverWaitMs);
    ryMessage answer;
    // The wait left is taken again each turn: with 1000 ms and an answer after 300 ms, the next
    // read waits at most 700 ms.
    for (int32_t left = attempt.LeftMs(); left > 0; left = attempt.LeftMs()) {
        // A read that times out ends the attempt.
        if (!socket.ReadMessage(answer, kTerminator, left))
            return;
        if (!answer.IsNamed("discover"))
            continue;
        const ryString& instId = answer.GetField("instid");
        // A register that answers twice still gets one row.
        if (registers.FindRow(kInstIdColumn, instId.GetText(), 0) >= 0)
            continue;
        int32_t row = registers.AddRow();
        // Column 0 takes the address the answer came from, not a field of the answer.
        registers.SetCell(0, row, socket.GetPeerAddress());
        for (int32_t column = 1; column < registers.GetColumnCount(); ++column)
            registers.SetCell(column, row, answer.GetField(kRegisterColumns[column]));
    }
}

void LoginAdmin::StartAdmin(ryMessage& message) {
    Log(1, "LoginAdmin::StartAdmin, %s", LogText(message).GetText());
    // A copy, because message is renamed and then overwritten by the reply; the program start
    // still needs the request's master server, port, employee number and PIN.
    const ryMessage request(message);
    rySockClnt socket;
    WatchClient(socket);
    socket.SetHost(request.GetField("masterserver").GetText(),
                   request.GetField("masterport").ToInt());
    try {
        // A failed connect is reported as "connect_error", apart from later failures; nothing is
        // sent when a stop was requested.
        socket.Open(GetConnectTimeout());
    } catch (const ryException& e) {
        LogException(1, e, "LoginAdmin::StartAdmin");
        if (!IsStopRequested())
            SendAs(message, "connect_error");
        return;
    }
    try {
        // The request's own fields, the PIN among them, travel as the "login" message.
        message.SetName("login");
        socket.WriteMessage(message, kTerminator);
        ryMessage reply;
        // No reply within mLoginTimeoutMs (15000 ms by default) counts as a login error.
        if (!socket.ReadMessage(reply, kTerminator, mLoginTimeoutMs)) {
            SendAs(message, "login_error", SessionTexts::kCheckInstallation);
            return;
        }
        // From here on, every answer to the dialog carries the reply's fields.
        message = reply;
        // The PIN counts as accepted only when "pinok" is exactly "1".
        if (!message.IsNamed("login") || message.GetField("pinok") != "1") {
            SendAs(message, "login_error", SessionTexts::kWrongPin);
            return;
        }
        if (message.GetField("permission") != "1") {
            SendAs(message, "login_error", SessionTexts::kNoPermission);
            return;
        }
        ryString version(message.GetField("version"));
        // The version names a file in the program directory: nothing may lead out of it.
        if (!version.IsEmpty() && !ProgramVersion::IsSafe(version))
            ThrowException(-1, SessionTexts::kUnsafeVersion, "LoginAdmin::StartAdmin");
        // The dialog gets the login data before any update or program start.
        SendAs(message, "login_data");
        if (UpdateLoginProgram(socket, version))
            StartAdminProgram(socket, request, message);
    } catch (const ryException& e) {
        LogException(1, e, "LoginAdmin::StartAdmin");
        // A cancelled login ends quietly: the dialog that asked for the stop is closing.
        if (IsStopRequested())
            return;
        // "showlogin" follows, so that the dialog offers the login again.
        SendAs(message, "error", SessionTexts::kNoAnswer);
        SendAs(message, "showlogin");
    }
}

bool LoginAdmin::UpdateLoginProgram(rySockClnt& socket, const ryString& version) {
    // An empty version, or one not newer than the running program, needs no update: carry on.
    if (version.IsEmpty() || ProgramVersion::Compare(version.GetText(), kProgramVersion) <= 0)
        return true;
    if (!mSelfUpdate) {
        Log(0,
            "LoginAdmin::UpdateLoginProgram: version %s of the login program is left to the "
            "package manager",
            version.GetText());
        return true;
    }
    ryString target(GetProgramDirectory());
    target.Append("MorvanaLoginUpd");
    ryString running(GetProgramDirectory());
    running.Append("MorvanaLogin");
    // When no file came from the master, the login goes on with the running program.
    if (!GetFileFromMaster(socket, "MorvanaLogin", target.GetText(), running.GetText()))
        return true;
    ryString command = ryProcess::QuoteArgument(target);
    // The new login program starts in the same mode as this one.
    if (mRemoteMode)
        command.Append(" -vpn");
    // This is the last point before the launch, so a stop requested up to here ends the update
    // without starting anything.
    ThrowIfStopping("UpdateLoginProgram");
    ryProcess update;
    update.SetCommandLine(command.GetText(), true);
    update.Create(false, false);
    ryMessage close(ryString("close"));
    SendToDialog(close);
    // "close" goes to the dialog and false keeps the administration program from being started.
    return false;
}

void LoginAdmin::StartAdminProgram(rySockClnt& socket, const ryMessage& request, ryMessage& reply) {
    ryString fileVersion(reply.GetField("version"));
    // The file name carries the version with underscores: "5.2.1" names "Morvana5_2_1".
    fileVersion.ReplaceChar('.', '_');
    ryString path;
    path.Format("%sMorvana%s", GetProgramDirectory().GetText(), fileVersion.GetText());
    // The result is not checked: the start goes on with whatever file is at path.
    GetFileFromMaster(socket, "Morvana", path.GetText(), nullptr);

    ThrowIfStopping("StartAdminProgram");
    // Built with this worker, so the end of the program comes back as OnProcessTerminate.
    mAdmin.reset(new ryProcess(this));
    ryProcess& admin = *mAdmin;
    const ryString& masterServer = request.GetField("masterserver");
    const ryString& server = reply.GetField("server");
    const ryString& replyMitarbNr = reply.GetField("mitarbnr");
    admin.SetEnv("MV_MASTER_SERVER", masterServer.GetText());
    admin.SetEnv("MV_MASTER_PORT", request.GetField("masterport").GetText());
    admin.SetEnv("MV_USER", reply.GetField("user").GetText());
    admin.SetEnv("MV_PASSWD", reply.GetField("passwd").GetText());
    // A server given as the register's own host is replaced by the master server's address, which
    // the program can reach.
    admin.SetEnv("MV_SERVER", server == "localhost" || server == "127.0.0.1"
                                  ? masterServer.GetText()
                                  : server.GetText());
    admin.SetEnv("MV_DATABASE", reply.GetField("database").GetText());
    admin.SetEnv("MV_TYPE", reply.GetField("type").GetText());
    // The program loads libraries from the program directory.
    admin.SetEnv("LD_LIBRARY_PATH", GetProgramDirectory().GetText());
    // The reply's employee number wins; the request's is used when the reply has none.
    admin.SetEnv("MV_MITARBNR", replyMitarbNr.IsEmpty() ? request.GetField("mitarbnr").GetText()
                                                        : replyMitarbNr.GetText());
    admin.SetEnv("MV_PIN", request.GetField("pin").GetText());
    admin.SetCommandLine(ryProcess::QuoteArgument(path).GetText(), true);
    admin.SetEnv("MV_INST_NAME", reply.GetField("instname").GetText());
    Log(1, "LoginAdmin::StartAdmin Starting %s", admin.GetCommandLine().GetText());
    admin.Create(false, false);
    SendAs(reply, "adminstarted");
}

void LoginAdmin::OnProcessTerminate(ryProcess& process) {
    Log(1, "LoginAdmin::OnProcessTerminate: %s", process.GetCommandLine().GetText());
    // Only the end of the administration program is reported to the dialog.
    if (&process == mAdmin.get())
        SendToDialog(ryMessage(ryString("admindied")));
}

void LoginAdmin::OnExit() {
    Log(1, "LoginAdmin::OnExit entered");
    try {
        if (mAdmin) {
            mAdmin->Terminate();
            // The program gets up to 2000 ms to end before it is killed.
            if (!mAdmin->Wait(2000, true))
                mAdmin->Kill();
            mAdmin.reset();
        }
    } catch (const ryException& e) {
        LogException(1, e, "LoginAdmin::OnExit");
        // After an exception the closing line is not logged.
        return;
    }
    Log(1, "LoginAdmin::OnExit finished");
}
