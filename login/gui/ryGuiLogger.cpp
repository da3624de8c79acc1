/*
 * Shows log lines in a read-only text window that any thread may write to. Lines are formatted and
 * queued under a mutex, and the GUI thread moves the queue into the text control. It does so
 * directly when it is the writer, and otherwise through a single posted flush. Close requests are
 * refused whenever they can be vetoed, so the window survives ordinary closes.
 */
#include "ryGuiLogger.h"

#include "ryWxText.h"

#include <sys/time.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

ryGuiLogger::ryGuiLogger(wxWindow* parent, const char* title)
    : wxDialog(parent, wxID_ANY, ryToWx(title), wxDefaultPosition, wxDefaultSize,
               wxDIALOG_NO_PARENT | wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      mMutex("ryGuiLogger::mMutex") {
    auto* sizer = new wxFlexGridSizer(1, 0, 0); // owned by the dialog after SetSizer
    sizer->AddGrowableRow(0);
    sizer->AddGrowableCol(0);
    mText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    mText->SetMinSize(wxSize(500, 550));
    sizer->Add(mText, 1, wxEXPAND | wxALL, 5);
    auto* clear = new wxButton(this, wxID_CLEAR, ryToWx("L\xf6schen")); // owned by the dialog
    clear->SetDefault();
    sizer->Add(clear, 0, wxALL | wxALIGN_RIGHT, 5);
    SetSizerAndFit(sizer);
    int screenWidth = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
    // Skipped when the screen width is unknown; otherwise the window sits at the top with its left
    // edge 514 pixels in from the right.
    if (screenWidth > 0)
        Move(screenWidth - 514, 0);
    Bind(wxEVT_BUTTON, &ryGuiLogger::OnClear, this, wxID_CLEAR);
    Bind(wxEVT_CLOSE_WINDOW, &ryGuiLogger::OnClose, this);
}

ryGuiLogger::~ryGuiLogger() {
    if (ryLog::GetDefault() == this)
        ryLog::SetDefault(nullptr);
}

void ryGuiLogger::FormatLine(ryString& out, const struct tm& time, int milliseconds,
                             const char* text) {
    // tm_year counts from 1900, so subtracting 100 prints the years since 2000. The format's
    // trailing blank plus the appended one put two blanks before the text.
    out.Format("%02d.%02d.%02d %02d:%02d:%02d.%03d ", time.tm_mday, time.tm_mon + 1,
               time.tm_year - 100, time.tm_hour, time.tm_min, time.tm_sec, milliseconds);
    out.AppendChar(' ');
    out.Append(text);
    out.AppendChar('\n');
}

void ryGuiLogger::WriteLog(const char* text, int32_t maxLength) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // The time and the shortening come before the lock, so the critical section holds only
    // formatting and queueing.
    ryString shortened = Shorten(text, maxLength);

    ryMutexLocker lock(&mMutex);
    // mLine is shared scratch space, so it is formatted under the lock; for example, 123456
    // microseconds become 123 milliseconds.
    FormatLine(mLine, local, static_cast<int>(now.tv_usec / 1000), shortened.GetText());
    mPending.Append(mLine);
    if (wxThread::IsMain()) {
        Flush();
        return;
    }
    // One posted flush carries every line that arrives before it runs.
    if (!mFlushPosted) {
        mFlushPosted = true;
        CallAfter(&ryGuiLogger::Flush);
    }
}

void ryGuiLogger::Flush() {
    ryMutexLocker lock(&mMutex);
    // Cleared under the same lock WriteLog uses to test it, so a line that arrives after this
    // point posts a new flush.
    mFlushPosted = false;
    if (mPending.IsEmpty())
        return;
    mText->AppendText(ryToWx(mPending.GetText()));
    mPending.Clear();
}

void ryGuiLogger::OnClear(wxCommandEvent&) {
    ryMutexLocker lock(&mMutex);
    mText->Clear();
}

void ryGuiLogger::OnClose(wxCloseEvent& event) {
    // The log window stays; a close request that may not be vetoed still ends it.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}
