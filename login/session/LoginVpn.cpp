#include "LoginVpn.h"

#include "ryDeadline.h"
#include "ryException.h"

namespace {

constexpr const char* kTerminator = "\f";
constexpr const char* kNoReply = "Keine Antwort vom Server!";
constexpr const char* kUnknownRequest = "Unbekannte Message vom RemoteSrv: %s";

// What the server sends on its own, outside any reply.
bool IsPush(const ryMessage& message) {
    return message.IsNamed("startlogintunnel") || message.IsNamed("ssltunnel");
}

} // namespace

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
    if (!mConnectAtStart)
        return true;
    try {
        Connect();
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
    try {
        if (message.IsNamed("login"))
            Login(message);
        else if (message.IsNamed("getinstallations") || message.IsNamed("getlogins"))
            Relay(message, mListWaitMs);
        else if (message.IsNamed("startlogintunnel"))
            StartLoginTunnel(message);
        else {
            ryString text;
            text.Format(kUnknownRequest, message.GetName().GetText());
            message.SetName("error");
            message.SetField("text", text);
            SendToDialog(message);
        }
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::OnMessage");
        message.SetName("error");
        message.SetField("text", e.GetText());
        SendToDialog(message);
    }
}

void LoginVpn::Exchange(ryMessage& request, int32_t waitMs) {
    mSocket.WriteMessage(request, kTerminator);
    ryMessage reply;
    if (AwaitReply(reply, waitMs)) {
        SendToDialog(reply);
        return;
    }
    request.SetName("error");
    request.SetField("text", kNoReply);
    SendToDialog(request);
}

bool LoginVpn::AwaitReply(ryMessage& reply, int32_t waitMs) {
    // A message the server pushes while a request waits is handled as a push; the wait goes
    // on, under one deadline for the whole request.
    ryDeadline wait(waitMs);
    for (int32_t left = wait.LeftMs(); left > 0; left = wait.LeftMs()) {
        reply.Clear();
        if (!mSocket.ReadMessage(reply, kTerminator, left))
            return false;
        if (!IsPush(reply))
            return true;
        StartLoginTunnel(reply);
    }
    return false;
}

void LoginVpn::Login(ryMessage& request) {
    try {
        Connect();
        request.SetField("os_user", mOsUser);
        request.SetField("os_desc", mOsDescription);
        request.SetField("hostname", mHostName);
        Exchange(request, mLoginWaitMs);
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::Login");
        request.SetName("error");
        request.SetField("text", e.GetText());
        SendToDialog(request);
    }
}

void LoginVpn::Relay(ryMessage& request, int32_t waitMs) {
    Exchange(request, waitMs);
}

void LoginVpn::StartLoginTunnel(ryMessage&) {}

void LoginVpn::OnReadSocket(rySockClnt& socket) {
    try {
        // Outside a request: a late reply or a message the server pushed. One per pass; the
        // socket wakes the loop again while frames are pending.
        ryMessage pushed;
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
    if (&process == mRemoteAdmin.get())
        SendToDialog(ryMessage(ryString("admindied")));
}

void LoginVpn::OnThreadTerminate(ryThread&) {
    Log(1, "LoginVpn::OnThreadTerminate");
}

void LoginVpn::OnExit() {
    Log(1, "LoginVpn::OnExit entered");
    try {
        if (mSocket.IsOpen())
            mSocket.Close();
        if (mRemoteAdmin) {
            mRemoteAdmin->Terminate();
            if (!mRemoteAdmin->Wait(2000, true))
                mRemoteAdmin->Kill();
            mRemoteAdmin.reset();
        }
    } catch (const ryException& e) {
        LogException(1, e, "LoginVpn::OnExit");
        return;
    }
    Log(1, "LoginVpn::OnExit finished");
}
