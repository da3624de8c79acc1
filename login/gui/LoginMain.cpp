#include "LoginApp.h"

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(LoginApp);

int main(int argc, char** argv) {
    // "--help" and "--version" answer before the toolkit starts: without a display, without
    // the network and without touching the configuration.
    int status = 0;
    if (LoginApp::AnswerWithoutWindow(argc, argv, stdout, status))
        return status;
    return wxEntry(argc, argv);
}
