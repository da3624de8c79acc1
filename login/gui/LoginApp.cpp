/*
 * Starts the login program's GUI process. OnInit installs signal handlers, the code page and the
 * language, then takes the log mask and remote mode from the command line or the environment. For
 * a program that is not installed it finishes a pending self-update in the program's folder; an
 * installed one switches to the user's data folder instead. It then shows the login dialog and,
 * when main supplied an instance claim, lets later starts raise it. OnExit stops that listening
 * before the toolkit shuts down.
 */
#include "LoginApp.h"

#include "LoginDlg.h"
#include "LoginFiles.h"
#include "LoginInstance.h"
#include "LoginLog.h"
#include "LoginTexts.h"
#include "ProgramVersion.h"
#include "ryCodepage.h"
#include "ryEventLoop.h"
#include "ryException.h"
#include "ryMsgBox.h"
#include "ryStringLocale.h"
#include "ryWxText.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <wx/stdpaths.h>

namespace {

constexpr const char* kProgramName = "MorvanaLogin";
constexpr const char* kUpdateName = "MorvanaLoginUpd";
constexpr const char* kReplacedName = "MorvanaLogin.del";

// Plain concatenation: directory must already end in "/", as ProgramDirectory's result does.
ryString InDirectory(const ryString& directory, const char* name) {
    ryString path(directory);
    path.Append(name);
    return path;
}

} // namespace

LoginInstance* LoginApp::sInstance = nullptr;

LoginApp::StartOptions LoginApp::ReadCommandLine(const wxArrayString& arguments,
                                                 const char* debugEnvironment) {
    StartOptions options;
    // "-d" counts only as the first argument and with a value after it: "prog -d 5" sets mask 5,
    // while "prog -vpn -d 5" falls back to the environment. atoi yields 0 for non-numeric text,
    // which still counts as a given mask.
    if (arguments.size() >= 3 && arguments[1] == "-d") {
        options.hasLevelMask = true;
        options.levelMask = static_cast<uint32_t>(atoi(ryFromWx(arguments[2]).GetText()));
    } else if (debugEnvironment) {
        options.hasLevelMask = true;
        options.levelMask = static_cast<uint32_t>(atoi(debugEnvironment));
    }
    for (size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i].IsSameAs("-vpn", false))
            options.remoteMode = true;
    return options;
}

bool LoginApp::AnswerWithoutWindow(int argc, char** argv, FILE* out, int& status) {
    // The first matching argument decides: "--version --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--version") {
            fprintf(out, "%s\n", kProgramVersion);
            status = 0;
            return true;
        }
        if (argument == "--help" || argument == "-h") {
            fprintf(out,
                    "usage: %s [-d <mask>] [-vpn]\n"
                    "Morvana Login %s: the login to a shop's main register (Hauptkasse), and\n"
                    "with -vpn the remote mode of support staff.\n\n"
                    "  -d <mask>   log level mask of the log on standard error (first argument\n"
                    "              only; MORVANA_LOGIN_DEBUG sets it when -d is not given)\n"
                    "  -vpn        remote mode: log in to the remote server and reach the shops\n"
                    "              through tunnels\n"
                    "  --help      this text\n"
                    "  --version   the version\n\n"
                    "Settings: $XDG_CONFIG_HOME/Morvana.ini (else ~/.config/Morvana.ini).\n",
                    kProgramName, kProgramVersion);
            status = 0;
            return true;
        }
    }
    return false;
}

bool LoginApp::IsInstalled(const ryString& programDirectory) {
    // Anything under "/usr/" is installed; so is any folder for which access with W_OK fails,
    // whether it is read-only or does not exist.
    return programDirectory.Left(5) == "/usr/" || access(programDirectory.GetText(), W_OK) != 0;
}

ryString LoginApp::ProgramDirectory(const wxString& executablePath) {
    ryString path = ryFromWx(executablePath);
    // "/opt/x/prog" gives "/opt/x/"; a path without any "/" gives "./".
    int32_t slash = path.FindLastChar('/');
    return slash < 0 ? ryString("./") : path.Left(slash + 1);
}

void LoginApp::CompleteSelfUpdate(const ryString& programDirectory, const ryString& ownName) {
    ryString program = InDirectory(programDirectory, kProgramName);
    ryString replaced = InDirectory(programDirectory, kReplacedName);
    // Started as the update: the current program is renamed to the ".del" name first, then the
    // update is renamed into the program's name. On POSIX a renamed running executable keeps
    // running.
    if (ownName == kUpdateName) {
        std::rename(program.GetText(), replaced.GetText());
        std::rename(InDirectory(programDirectory, kUpdateName).GetText(), program.GetText());
    } else {
        // Any other start removes a ".del" file left by an earlier update; when there is none,
        // unlink just fails.
        unlink(replaced.GetText());
    }
}

bool LoginApp::OnInit() {
    ryEventLoop::InstallSignals();
    ryCodepage::GetInstance()->SetCodepage("latin1");
    ryStringLocale::GetInstance()->SetLanguage("de");

    ryString argument0 = ryFromWx(argv[0]);
    int32_t slash = argument0.FindLastChar('/');
    // ownName is empty when argv[0] holds no "/", so only a start through a path can be recognised
    // as the update by CompleteSelfUpdate.
    ryString ownName = slash < 0 ? ryString() : argument0.Mid(slash + 1);

    StartOptions options = ReadCommandLine(argv.GetArguments(), std::getenv("MORVANA_LOGIN_DEBUG"));
    // Without "-d" and without the environment variable the mask is 0.
    LoginLog::Use(options.hasLevelMask ? options.levelMask : 0);

    ryString directory = ProgramDirectory(wxStandardPaths::Get().GetExecutablePath());
    // A program that is not installed keeps the program folder as its data directory. An installed
    // one uses the data folder, which LoginDlg later compares against the executable's folder to
    // decide on self-update.
    if (!IsInstalled(directory)) {
        CompleteSelfUpdate(directory, ownName);
    } else {
        directory = LoginFiles::DataFolder();
        // A data folder that cannot be made is only logged; the dialog still starts with that
        // path.
        if (!LoginFiles::MakePrivateFolder(directory))
            Log(0, "LoginApp: the data folder %s cannot be made", directory.GetText());
    }

    ryString title;
    title.Format(LoginTexts::kTitle, kProgramVersion);
    try {
        // A top-level window: the toolkit owns it and destroys it when it is closed.
        auto* dialog = new LoginDlg(nullptr, options.remoteMode, directory.GetText(), wxID_ANY,
                                    ryToWx(title.GetText()), wxDefaultPosition, wxDefaultSize,
                                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        dialog->CentreOnScreen(wxBOTH);
        dialog->Show();
        // sInstance is set only when main made the claim; without it later starts are not
        // forwarded.
        if (sInstance)
            sInstance->Listen([this](const ryString& startupId) {
                // A dialog that is closing is no longer the top window.
                auto* shown = dynamic_cast<LoginDlg*>(GetTopWindow());
                if (shown)
                    shown->BringToFront(startupId.GetText());
                // Tells the listener whether a window took the request.
                return shown != nullptr;
            });
    } catch (const ryException& e) {
        LogException(0, e, "LoginApp::OnInit");
        ryMsgBox::ShowException(nullptr, e);
        return false;
    }
    return true;
}

int LoginApp::OnExit() {
    // The toolkit's watch goes before the toolkit.
    if (sInstance)
        sInstance->StopListening();
    return wxApp::OnExit();
}
