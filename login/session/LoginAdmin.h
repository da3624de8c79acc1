#pragma once

#include "LoginSettings.h"
#include "LoginWorker.h"
#include "ryProcess.h"
#include "ryTrigger.h"

#include <memory>

class rySockClnt;
class rySockUDP;
class ryTable;

// The worker of local mode: finds the shop's main registers, checks employee number and PIN,
// keeps the administration program (and the login program) up to date and starts it.
// Requests arrive from the dialog as "discover", "startadmin" and "stopadmin" (ends the running
// administration program: SIGTERM, then SIGKILL after kStopWaitMs); results go back as GUI
// messages. Runs on its own thread; the dialog only posts to it.
class LoginAdmin : public LoginWorker {
public:
    // How long the administration program has to end after "stopadmin" before it is killed.
    static constexpr int32_t kStopWaitMs = 5000;

    explicit LoginAdmin(bool remoteMode);
    ~LoginAdmin() override;

    // Where discovery asks and listens; until set, the defaults of LoginSettings.
    void SetDiscovery(const char* address, int port, int answerPort);
    // The wait for the login reply (default 15000 ms) and for discovery answers (1000 ms).
    void SetLoginTimeout(int32_t ms) { mLoginTimeoutMs = ms; }
    void SetDiscoverWait(int32_t ms) { mDiscoverWaitMs = ms; }
    // Off when the login program is installed by the package manager: a newer version from
    // the main register is then left to it (logged) instead of replacing the program.
    void SetSelfUpdate(bool on) { mSelfUpdate = on; }

    ryProcess* GetAdminProgram() const { return mAdmin.get(); }

    void OnMessage(ryMessage& message) override;
    void OnProcessTerminate(ryProcess& process) override;
    void OnTrigger(ryTrigger& trigger) override;
    void OnExit() override;

private:
    void Discover(ryMessage& request);
    // The answers of one attempt, each main register once, until the attempt's wait is over.
    void CollectAnswers(rySockUDP& socket, ryTable& registers);
    void StartAdmin(ryMessage& request);
    // After the login was accepted; false when an update of the login program was started.
    bool UpdateLoginProgram(rySockClnt& socket, const ryString& version);
    void StartAdminProgram(rySockClnt& socket, const ryMessage& request, ryMessage& reply);
    void SendAs(ryMessage& message, const char* name, const char* text = nullptr);
    void StopAdminProgram();

    bool mRemoteMode;
    bool mSelfUpdate = true;
    ryString mDiscoverAddress{LoginSettings::DefaultText(LoginSettings::Key::DiscoverAddress)};
    int mDiscoverPort = LoginSettings::DefaultNumber(LoginSettings::Key::DiscoverPort);
    int mDiscoverAnswerPort = LoginSettings::DefaultNumber(LoginSettings::Key::DiscoverAnswerPort);
    int32_t mLoginTimeoutMs = 15000;
    int32_t mDiscoverWaitMs = 1000;
    std::unique_ptr<ryProcess> mAdmin;
    ryTrigger mStopDeadline;
};
