#include "ryCodepage.h"
#include "ryStringLocale.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

// A failed toolkit check fails the test instead of opening a modal report.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << func << ": " << cond << " " << msg;
}

// Gives the test program a display and an initialised toolkit. Under xvfb-run the display is
// there already; without DISPLAY the environment starts its own Xvfb on a free display number
// and ends it afterwards. With MORVANA_GUI_WM naming a window manager (icewm), it also runs
// that on its Xvfb, so that windows get frames as on a desktop.
class GuiTestEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // No session bus: the window's tests must never reach the desktop's keyring of the
        // one who runs them (the keyring's own tests bring their private bus and service).
        // The program started by the end-to-end test inherits it.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvana-gui-tests-no-bus", 1);
        ryCodepage::GetInstance()->SetCodepage("latin1");
        ryStringLocale::GetInstance()->SetLanguage("de"); // as the program sets it
        if (!std::getenv("DISPLAY")) {
            StartXvfb();
            if (const char* manager = std::getenv("MORVANA_GUI_WM"))
                StartWindowManager(manager);
        }
        wxSetAssertHandler(FailOnAssert);
        wxApp::SetInstance(new wxApp); // owned by the toolkit, deleted by wxEntryCleanup
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        delete wxLog::SetActiveTarget(new wxLogStderr); // never a modal log box in tests
    }

    void TearDown() override {
        wxEntryCleanup();
        if (mManager > 0) {
            kill(mManager, SIGTERM);
            waitpid(mManager, nullptr, 0);
        }
        if (mXvfb > 0) {
            kill(mXvfb, SIGTERM);
            waitpid(mXvfb, nullptr, 0);
        }
    }

private:
    void StartXvfb() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        mXvfb = fork();
        ASSERT_GE(mXvfb, 0);
        if (mXvfb == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM); // no stray server when the tests are killed
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x1024x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            display += c;
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
    }

    void StartWindowManager(const char* manager) {
        mManager = fork();
        ASSERT_GE(mManager, 0);
        if (mManager == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp(manager, manager, static_cast<char*>(nullptr));
            _exit(127);
        }
        // The manager is in charge once it announces itself on the root window.
        for (int tries = 0; tries < 200; ++tries) {
            if (FILE* probe = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r")) {
                char line[256] = {};
                bool running = fgets(line, sizeof line, probe) && strstr(line, "window id");
                pclose(probe);
                if (running)
                    return;
            }
            usleep(50000);
        }
        ADD_FAILURE() << manager << " did not start";
    }

    pid_t mXvfb = 0;
    pid_t mManager = 0;
};

const testing::Environment* const sEnvironment =
    testing::AddGlobalTestEnvironment(new GuiTestEnvironment); // owned by gtest

} // namespace

// Read by the leak checker when the tests run with the address sanitizer; GTK's libraries keep
// caches until exit.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" GUI_TESTS_LSAN_SUPPRESSIONS;
}

// ThreadSanitizer sees the toolkit's helper threads and GObject's type system (not instrumented)
// take locks and touch memory without synchronisation it can see; tsan.supp names only those
// libraries. The program under test in the end-to-end test reads the same file.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" GUI_TESTS_TSAN_SUPPRESSIONS;
}
