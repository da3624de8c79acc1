#include "LoginApp.h"

wxIMPLEMENT_APP(LoginApp);
