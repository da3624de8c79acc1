#pragma once

#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <wx/app.h>

class LoginInstance;

// The toolkit application: prepares the process, completes a pending self-update and shows
// the one login dialog; the process ends when the dialog is gone. GUI thread only.
class LoginApp : public wxApp, public ryObject {
public:
    // What the command line and "MORVANA_LOGIN_DEBUG" ask for.
    struct StartOptions {
        bool hasLevelMask = false;
        uint32_t levelMask = 0;
        bool remoteMode = false;
    };

    LoginApp() = default;

    bool OnInit() override;
    int OnExit() override;

    // The claim of the first start (see main); its later starts bring the window to the front.
    static void SetInstance(LoginInstance* instance) { sInstance = instance; }

    // "-d <mask>" in first place wins over debugEnvironment (null when unset); "-vpn" in any
    // place and any case switches on remote mode.
    static StartOptions ReadCommandLine(const wxArrayString& arguments,
                                        const char* debugEnvironment);
    // "--help" (the usage) or "--version" anywhere in the arguments: the answer is printed to
    // out and true returned with the exit status; false for every other command line (unknown
    // arguments stay ignored, launchers pass some).
    static bool AnswerWithoutWindow(int argc, char** argv, FILE* out, int& status);
    // An installed program (a folder that the user may not write, or anywhere under /usr/,
    // which even root leaves to the package manager) keeps its downloads in the user's data
    // folder and does not replace itself.
    static bool IsInstalled(const ryString& programDirectory);
    // The folder of the executable, with a trailing "/".
    static ryString ProgramDirectory(const wxString& executablePath);
    // Started as "MorvanaLoginUpd": the update takes the program's place and the old program
    // becomes "MorvanaLogin.del"; otherwise a left-over ".del" is removed. Failures are
    // silent: the program starts regardless.
    static void CompleteSelfUpdate(const ryString& programDirectory, const ryString& ownName);

private:
    static LoginInstance* sInstance;
};
