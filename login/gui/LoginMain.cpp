#include "LoginApp.h"
#include "LoginFiles.h"
#include "LoginInstance.h"

#include <cstdio>
#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(LoginApp);

namespace {

// How long a second start waits for the running program to answer.
constexpr int kRaiseWaitMs = 5000;
// How long the update of the login program, or a start that finds the running program
// closing, waits for it to end.
constexpr int kEndWaitMs = 15000;

bool IsUpdate(const char* argument0) {
    const char* slash = std::strrchr(argument0, '/');
    return std::strcmp(slash ? slash + 1 : argument0, "MorvanaLoginUpd") == 0;
}

} // namespace

int main(int argc, char** argv) {
    // "--help" and "--version" answer before the toolkit starts: without a display, without
    // the network and without touching the configuration.
    int status = 0;
    if (LoginApp::AnswerWithoutWindow(argc, argv, stdout, status))
        return status;

    // One window per user and configuration: a second start brings the first one's window to
    // the front and ends.
    LoginInstance instance(LoginFiles::RuntimeFolder(),
                           LoginInstance::KeyFor(LoginFiles::ConfigFile()));
    LoginInstance::Claim claim = instance.TryClaim(IsUpdate(argv[0]) ? kEndWaitMs : 0);
    if (claim == LoginInstance::Claim::Running) {
        if (instance.AskToRaise(kRaiseWaitMs, LoginInstance::StartupIdFromEnvironment()))
            return 0;
        // The running program is closing: this start follows once it has ended.
        claim = instance.TryClaim(kEndWaitMs);
    }
    if (claim == LoginInstance::Claim::Running) {
        std::fprintf(stderr,
                     "MorvanaLogin: Morvana Login is running already with these settings, but "
                     "does not answer (%s)\n",
                     instance.GetSocketPath().GetText());
        return 1;
    }
    LoginApp::SetInstance(&instance);
    status = wxEntry(argc, argv);
    LoginApp::SetInstance(nullptr);
    return status;
}
