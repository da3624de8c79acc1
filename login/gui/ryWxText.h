#pragma once

#include "ryString.h"

#include <wx/string.h>

// Texts cross the toolkit boundary here: inside the program they are bytes in the process code
// page, the toolkit takes wide strings. Any thread may convert.
wxString ryToWx(const char* text);
ryString ryFromWx(const wxString& text);
