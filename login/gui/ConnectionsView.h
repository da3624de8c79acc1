#pragma once

#include "ConnectionList.h"
#include "ryMessage.h"

#include <functional>
#include <wx/dialog.h>
#include <wx/timer.h>

class ModalRunner;
class wxButton;
class wxListCtrl;
class wxListEvent;

// The "Verbindungen" window: the program's open tools and tunnels with their figures, a way
// to end one ("Trennen") and to clear the lines of those that ended. It shows what the remote
// worker reports; it asks for a fresh report once a second while it is shown and never while
// it is hidden, so an idle program still uses no CPU.
// Threads: GUI thread only.
class ConnectionsView : public wxDialog {
public:
    enum { kIdList = 10101, kIdDisconnect = 10102, kIdClear = 10103, kIdRefresh = 10104 };
    static constexpr int kRefreshMs = 1000;
    // Hands a request to the remote worker ("connections", "disconnect", "clearconnections").
    using Post = std::function<void(const ryMessage&)>;

    // modals: the parent window's runner, which asks before a running program is ended.
    ConnectionsView(wxWindow* parent, ModalRunner& modals, Post post);

    // Shows the window above the others and asks for a report at once.
    void Open();
    // A report arrived: the lines follow it (the selection stays on its connection), and the
    // next report is asked for a second later while the window is shown.
    void Take(const ConnectionList& list);
    bool IsRefreshing() const { return mRefresh.IsRunning() || mAwaiting; }

private:
    void Request();
    void FillLines();
    int SelectedId() const;
    void UpdateButtons();

    void OnDisconnect(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnRefresh(wxTimerEvent& event);
    void OnSelect(wxListEvent& event);
    void OnClose(wxCloseEvent& event);

    ModalRunner& mModals;
    Post mPost;
    ConnectionList mShown;
    // A report was asked for and has not arrived: no second request meanwhile.
    bool mAwaiting = false;
    wxTimer mRefresh;
    // Child windows, owned by the toolkit.
    wxListCtrl* mList = nullptr;
    wxButton* mDisconnect = nullptr;
    wxButton* mClear = nullptr;

    wxDECLARE_EVENT_TABLE();
};
