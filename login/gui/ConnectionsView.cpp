/*
 * Runs a non-modal window that lists the connections reported by the remote worker. Open or a
 * timer tick calls Request, which posts "connections" and sets mAwaiting. Take stores the reply in
 * mShown, redraws it through FillLines and only then arms a one-shot timer, so one request at a
 * time is outstanding and refreshing stops while the window is hidden. The buttons post
 * "disconnect" for the selected row's id or "clearconnections", and UpdateButtons derives their
 * enabled state from mShown and the selection.
 */
#include "ConnectionsView.h"

#include "LoginTexts.h"
#include "ModalRunner.h"
#include "ryWxText.h"

#include <ctime>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

namespace {

// Header text and initial width in pixels of one list column.
struct Column {
    const char* title;
    int width;
};

// The columns, in the order FillLines fills them.
const Column kColumns[] = {
    {"Installation", 160}, {"Werkzeug", 80},   {"Weg", 45},       {"Port", 55},
    {"Seit", 85},          {"Gesendet", 80},   {"Empfangen", 80}, {"Rate", 150},
    {"Antwortzeit", 95},   {"Wiederholt", 90}, {"Zustand", 200},
};

// Asked only when the selected row's program is running; answering no posts nothing.
const char kAskDisconnect[] = "Diese Verbindung wird von einem laufenden Programm benutzt.\n\n"
                              "Soll sie trotzdem getrennt werden? Das Programm wird dabei beendet.";

} // namespace

// Maps the control ids to handlers; both selecting and deselecting a line only re-evaluate the
// buttons.
wxBEGIN_EVENT_TABLE(ConnectionsView, wxDialog)
    EVT_BUTTON(ConnectionsView::kIdDisconnect, ConnectionsView::OnDisconnect)
        EVT_BUTTON(ConnectionsView::kIdClear, ConnectionsView::OnClear)
            EVT_TIMER(ConnectionsView::kIdRefresh, ConnectionsView::OnRefresh)
                EVT_LIST_ITEM_SELECTED(ConnectionsView::kIdList, ConnectionsView::OnSelect)
                    EVT_LIST_ITEM_DESELECTED(ConnectionsView::kIdList, ConnectionsView::OnSelect)
                        EVT_CLOSE(ConnectionsView::OnClose) wxEND_EVENT_TABLE()

                            ConnectionsView::ConnectionsView(wxWindow* parent, ModalRunner& modals,
                                                             Post post)
    : wxDialog(parent, wxID_ANY, "Verbindungen", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "connections"),
      mModals(modals), mPost(std::move(post)), mRefresh(this, kIdRefresh) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    mList = new wxListCtrl(this, kIdList, wxDefaultPosition, wxSize(-1, 180),
                           wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "connectionlist");
    // The list's minimum width is the sum of the column widths plus 20 pixels; with the widths
    // above, 1120 + 20 = 1140.
    int width = 0;
    for (const Column& column : kColumns) {
        mList->InsertColumn(mList->GetColumnCount(), ryToWx(column.title), wxLIST_FORMAT_LEFT,
                            column.width);
        width += column.width;
    }
    mList->SetMinSize(wxSize(width + 20, 180));
    sizer->Add(mList, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    mDisconnect = new wxButton(this, kIdDisconnect, "Trennen");
    mClear = new wxButton(this, kIdClear, "Beendete entfernen");
    buttons->Add(mDisconnect, 0, wxALL, 5);
    buttons->Add(mClear, 0, wxALL, 5);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CANCEL,
                              ryToWx("Schlie\xDF"
                                     "en")),
                 0, wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND);
    SetSizerAndFit(sizer);
    // Escape acts like the wxID_CANCEL button added above.
    SetEscapeId(wxID_CANCEL);
    // mShown is still empty here, so both action buttons start disabled.
    UpdateButtons();
}

void ConnectionsView::Open() {
    Show();
    Raise();
    // While a reply is still awaited, no second request is posted; that reply will refresh the
    // lines.
    if (!mAwaiting)
        Request();
}

void ConnectionsView::Request() {
    // Stopping the timer first keeps a pending tick from posting a second request while this one
    // is outstanding.
    mRefresh.Stop();
    mAwaiting = true;
    mPost(ryMessage(ryString("connections")));
}

void ConnectionsView::Take(const ConnectionList& list) {
    mShown = list;
    mAwaiting = false;
    // A report arriving while hidden is stored but neither shown nor followed by a timer; the next
    // Open sees mAwaiting false and asks again.
    if (!IsShown())
        return;
    FillLines();
    // One report at a time, a second apart: never a queue of requests behind a slow worker.
    mRefresh.StartOnce(kRefreshMs);
}

void ConnectionsView::FillLines() {
    // The selection is remembered by connection id, not by line, because rows may move between
    // reports.
    const int selected = SelectedId();
    const time_t now = time(nullptr);
    const std::vector<ConnectionList::Row>& rows = mShown.GetRows();
    // Line by line in place, so that the list does not flicker once a second.
    while (mList->GetItemCount() > long(rows.size()))
        mList->DeleteItem(mList->GetItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ConnectionList::Row& row = rows[i];
        long line = long(i);
        // Lines are appended only when the report has more rows than the list; surplus lines were
        // deleted above.
        if (line >= mList->GetItemCount())
            mList->InsertItem(line, wxEmptyString);
        ryString port;
        port.Format("%d", row.start.port);
        const ryString cells[] = {row.start.installation,
                                  row.start.tool,
                                  row.start.transport,
                                  port,
                                  ConnectionList::SinceText(row.since, now),
                                  ConnectionList::BytesText(row.up),
                                  ConnectionList::BytesText(row.down),
                                  ConnectionList::RateText(row),
                                  ConnectionList::RoundTripText(row),
                                  ConnectionList::RetransmittedText(row),
                                  ConnectionList::StateText(row)};
        // A cell is written only when its text changed, which keeps unchanged lines from being
        // redrawn.
        for (int column = 0; column < int(std::size(cells)); ++column)
            if (mList->GetItemText(line, column) != ryToWx(cells[column].GetText()))
                mList->SetItem(line, column, ryToWx(cells[column].GetText()));
        // The row id stored as item data is what SelectedId reads back to find the connection.
        mList->SetItemData(line, row.id);
        bool select = row.id == selected;
        // The line whose id matches the old selection is selected again; if that connection is
        // gone from the report, no line stays selected.
        if (select != (mList->GetItemState(line, wxLIST_STATE_SELECTED) != 0))
            mList->SetItemState(line, select ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
    UpdateButtons();
}

int ConnectionsView::SelectedId() const {
    long line = mList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // Returns 0 when no line is selected; otherwise the id stored by FillLines.
    return line < 0 ? 0 : int(mList->GetItemData(line));
}

void ConnectionsView::UpdateButtons() {
    const ConnectionList::Row* row = mShown.Find(SelectedId());
    // A failed line may still have a program and a redirector to end.
    mDisconnect->Enable(row && row->state != ConnectionList::State::kEnded &&
                        row->state != ConnectionList::State::kClosing);
    // "Clear ended" is enabled as soon as any shown row is no longer open.
    bool anyEnded = false;
    for (const ConnectionList::Row& shown : mShown.GetRows())
        anyEnded = anyEnded || !ConnectionList::IsOpen(shown);
    mClear->Enable(anyEnded);
}

void ConnectionsView::OnDisconnect(wxCommandEvent&) {
    const ConnectionList::Row* row = mShown.Find(SelectedId());
    if (!row || row->state == ConnectionList::State::kEnded)
        return;
    // The id is copied before the question: row points into mShown, which a report taken while the
    // question is open could replace.
    const int id = row->id;
    // A row without a running program is disconnected at once, without asking.
    if (row->running && !mModals.Ask(kAskDisconnect))
        return;
    ryMessage request(ryString("disconnect"));
    request.SetLongField("id", id);
    mPost(request);
}

void ConnectionsView::OnClear(wxCommandEvent&) {
    mPost(ryMessage(ryString("clearconnections")));
}

void ConnectionsView::OnRefresh(wxTimerEvent&) {
    // A tick that arrives after the window was hidden posts nothing.
    if (IsShown())
        Request();
}

void ConnectionsView::OnSelect(wxListEvent&) {
    UpdateButtons();
}

void ConnectionsView::OnClose(wxCloseEvent&) {
    // Hidden, not destroyed: the dialog owns it; nothing is asked for while hidden.
    mRefresh.Stop();
    Hide();
}
