#pragma once

#include <wx/iconbndl.h>

// The pictures compiled into the program, as XPM data for wxBitmap or the bitmap cache, and
// the window's icon. Any thread may fetch the XPM data; bitmaps are made on the GUI thread.
namespace LoginImages {

// 400 x 100, transparent background.
const char* const* Logo();
// 16 x 16 task-bar icon, transparent background.
const char* const* TrayIcon();
// The program's icon in every size it comes in, for the window manager and the task bar; GUI
// thread only.
wxIconBundle WindowIcons();

} // namespace LoginImages
