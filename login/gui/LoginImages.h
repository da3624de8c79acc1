#pragma once

// The pictures compiled into the program, as XPM data for wxBitmap or the bitmap cache. Any
// thread may fetch the data; bitmaps are made on the GUI thread.
namespace LoginImages {

// 400 x 100, transparent background.
const char* const* Logo();
// 16 x 16 task-bar icon, transparent background.
const char* const* TrayIcon();

} // namespace LoginImages
