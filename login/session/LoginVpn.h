#pragma once

#include "LoginSettings.h"
#include "LoginWorker.h"
#include "ryProcess.h"
#include "rySockClnt.h"

#include <memory>

// The worker of remote mode: keeps one TLS connection to the remote server, announces the
// client, logs the user in and relays the list requests. Requests arrive from the dialog;
// replies go back as GUI messages. Runs on its own thread; the dialog only posts to it.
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

    bool OnInit() override;
    void OnExit() override;
    void OnMessage(ryMessage& message) override;
    void OnReadSocket(rySockClnt& socket) override;
    void OnProcessTerminate(ryProcess& process) override;
    void OnThreadTerminate(ryThread& thread) override;

private:
    void Connect();
    void Login(ryMessage& request);
    void Relay(ryMessage& request, int32_t waitMs);
    void StartLoginTunnel(ryMessage& request);
    // Sends request and hands the reply (or "error" without one) to the dialog.
    void Exchange(ryMessage& request, int32_t waitMs);
    // The reply to the request just sent; false when none came within waitMs.
    bool AwaitReply(ryMessage& reply, int32_t waitMs);

    ryString mHostName;
    ryString mOsUser;
    ryString mOsDescription;
    int mInstallId;
    bool mConnectAtStart;
    ryString mServer{LoginSettings::DefaultText(LoginSettings::Key::Server)};
    int mPort = LoginSettings::DefaultNumber(LoginSettings::Key::Port);
    ryString mFingerprint;
    ryString mCaFile;
    int32_t mLoginWaitMs = 10000;
    int32_t mListWaitMs = 15000;
    rySockClnt mSocket{this};
    // The remote administration program; started over a tunnel (to come).
    std::unique_ptr<ryProcess> mRemoteAdmin;
};
