// morvana-screenshot <file.png> [x y width height]: saves the screen of $DISPLAY, or the given
// part of it, as a PNG file. Exit status 0 when the file was written.
#include <cstdio>
#include <cstdlib>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: morvana-screenshot <file.png> [x y width height]\n");
        return 2;
    }
    wxApp::SetInstance(new wxApp); // owned by the toolkit, deleted by wxEntryCleanup
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "morvana-screenshot: no display\n");
        return 1;
    }
    wxInitAllImageHandlers();
    bool saved = false;
    {
        wxScreenDC screen;
        wxRect area(wxPoint(0, 0), screen.GetSize());
        if (argc == 6)
            area.Intersect(wxRect(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5])));
        if (!area.IsEmpty()) {
            wxBitmap bitmap(area.GetSize());
            wxMemoryDC memory(bitmap);
            memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
            memory.SelectObject(wxNullBitmap);
            saved = bitmap.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG);
        }
    }
    wxEntryCleanup();
    if (!saved)
        std::fprintf(stderr, "morvana-screenshot: could not save %s\n", argv[1]);
    return saved ? 0 : 1;
}
