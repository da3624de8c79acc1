#pragma once

#include "ryLog.h"
#include "ryMutex.h"
#include "ryString.h"

#include <ctime>
#include <wx/dialog.h>

class wxTextCtrl;

// The log window, also a log sink. WriteLog may be called from any thread: it only adds the
// line to a pending buffer under mMutex and, off the GUI thread, posts a flush to the GUI
// thread without waiting for it. Everything else is for the GUI thread only. Whoever makes
// this the default log withdraws it before destroying it.
class ryGuiLogger : public wxDialog, public ryLog {
public:
    ryGuiLogger(wxWindow* parent, const char* title);
    ~ryGuiLogger() override;

    // "dd.mm.yy hh:mm:ss.mmm  text\n" for the given local time.
    static void FormatLine(ryString& out, const struct tm& time, int milliseconds,
                           const char* text);

    wxTextCtrl* GetTextCtrl() const { return mText; }

protected:
    void WriteLog(const char* text, int32_t maxLength) override;

private:
    // Moves the pending lines into the text control; GUI thread only.
    void Flush();
    void OnClear(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    ryString mLine;
    ryString mPending;
    bool mFlushPosted = false;
    ryMutex mMutex;
    wxTextCtrl* mText = nullptr;
};
