/*
 * Keeps the remote connections as lines in a vector, in the order they were added, and turns
 * snapshots handed in by the caller into figures, rates and states. Update runs Measure for counts
 * and rates, StateOf for the next state, and Finish when a line becomes ended or failed. End and
 * SetClosing come from disconnects. The observer hears of each Add and each Finish. Fill writes
 * all lines into one "connections" message as parallel column lists.
 */
#include "RemoteConnections.h"

#include <algorithm>

namespace {

constexpr const char* kColumns[] = {"id",    "installation", "tool",  "transport", "port",
                                    "since", "up",           "down",  "rateup",    "ratedown",
                                    "rtt",   "retrans",      "state", "reason",    "running"};
constexpr int32_t kColumnCount = int32_t(sizeof kColumns / sizeof kColumns[0]);
constexpr const char* kStateNames[] = {"connecting", "open", "closing", "ended", "failed"};

ryString Number(long long value) {
    ryString text;
    text.Format("%lld", value);
    return text;
}

// An item never carries the separator: it would split the row.
ryString Item(const ryString& text) {
    ryString item(text);
    // A separator in a name or reason becomes a space, so every column keeps exactly one item per
    // row.
    item.ReplaceChar(RemoteConnections::kSeparator, ' ');
    return item;
}

} // namespace

int32_t RemoteConnections::Add(const Start& start, int64_t unixSeconds, int64_t nowMs,
                               bool running) {
    // Room is made before the push, so the list never holds more than kMaxLines.
    MakeRoom();
    Line line;
    // mNextId only grows; neither Clear nor MakeRoom gives an id back.
    line.row.id = mNextId++;
    line.row.start = start;
    line.row.since = unixSeconds;
    line.row.running = running;
    line.markMs = nowMs;
    mLines.push_back(line);
    if (mObserver)
        mObserver(line.row);
    return line.row.id;
}

void RemoteConnections::MakeRoom() {
    if (int32_t(mLines.size()) < kMaxLines)
        return;
    // Lines are appended in order of Add, so the first final line found is the oldest one.
    auto oldestFinal = std::find_if(mLines.begin(), mLines.end(),
                                    [](const Line& line) { return IsFinal(line.row.state); });
    // Every line still active: the oldest goes all the same, the list stays bounded.
    mLines.erase(oldestFinal != mLines.end() ? oldestFinal : mLines.begin());
}

RemoteConnections::Line* RemoteConnections::FindLine(int32_t id) {
    for (Line& line : mLines)
        if (line.row.id == id)
            return &line;
    return nullptr;
}

const RemoteConnections::Row* RemoteConnections::Find(int32_t id) const {
    for (const Line& line : mLines)
        if (line.row.id == id)
            return &line.row;
    return nullptr;
}

std::vector<RemoteConnections::Row> RemoteConnections::GetRows() const {
    std::vector<Row> rows;
    rows.reserve(mLines.size());
    for (const Line& line : mLines)
        rows.push_back(line.row);
    return rows;
}

bool RemoteConnections::Update(int32_t id, const RedirectSrv::Counters& counters, bool running,
                               int64_t nowMs) {
    Line* line = FindLine(id);
    // A failed line's redirector stays: a later tunnel of it may still carry.
    if (!line || line->row.state == State::kEnded)
        return false;
    Row& row = line->row;
    // Kept before the state changes below, to tell a repeated failure from a first one and to log
    // a recovery.
    const bool wasFailed = row.state == State::kFailed;
    Measure(*line, counters, nowMs);
    row.running = running;
    // Round-trip time and retransmissions are shown only for UDP lines whose counters carry link
    // figures; otherwise -1 stands for none.
    bool hasLink = counters.hasLink && row.start.transport == "UDP";
    row.rttMs = hasLink ? counters.link.rttMs : -1;
    row.retransPerMille = hasLink ? counters.link.retransPerMille : -1;
    State state = StateOf(row, counters);
    if (state == State::kFailed) {
        // Still failing: Finish is not run again, so a failure is logged and observed once.
        if (wasFailed)
            return false;
        Finish(row, state, counters.lastFailure);
        return true;
    }
    if (wasFailed) {
        Log(0, "RemoteConnections: %d %s %s (%s, port %d) carries again", row.id,
            row.start.tool.GetText(), row.start.installation.GetText(),
            row.start.transport.GetText(), row.start.port);
        row.reason.Clear();
    }
    if (state == State::kEnded) {
        Finish(row, state, ryString(kProgramEnded));
        return true;
    }
    row.state = state;
    return false;
}

void RemoteConnections::Measure(Line& line, const RedirectSrv::Counters& counters, int64_t nowMs) {
    Row& row = line.row;
    row.up = counters.bytesUp;
    row.down = counters.bytesDown;
    int64_t interval = nowMs - line.markMs;
    // Two snapshots in the same millisecond tell no rate: the last one stays.
    if (interval <= 0)
        return;
    // Example: up rises from 10000 to 30000 over 2000 ms, so 20000 × 1000 / 2000 = 10000 bytes per
    // second. A counter that fell gives 0, not a negative rate.
    row.rateUp = std::max<int64_t>(0, row.up - line.markUp) * 1000 / interval;
    row.rateDown = std::max<int64_t>(0, row.down - line.markDown) * 1000 / interval;
    line.markMs = nowMs;
    line.markUp = row.up;
    line.markDown = row.down;
}

RemoteConnections::State RemoteConnections::StateOf(const Row& row,
                                                    const RedirectSrv::Counters& counters) {
    // Any byte carried keeps the line out of failed.
    bool carried = counters.bytesUp + counters.bytesDown > 0;
    // The order of the tests decides the state. Closing holds whatever the counters say, and
    // failure is tested before end: open 0, failed 2, nothing carried and the program gone gives
    // failed, not ended.
    if (row.state == State::kClosing)
        return State::kClosing;
    if (counters.open == 0 && counters.failed > 0 && !carried)
        return State::kFailed;
    if (counters.open == 0 && !row.running)
        return State::kEnded;
    return carried ? State::kOpen : State::kConnecting;
}

void RemoteConnections::SetClosing(int32_t id) {
    Line* line = FindLine(id);
    // A failed line can also become closing; an ended one stays ended.
    if (line && line->row.state != State::kEnded)
        line->row.state = State::kClosing;
}

bool RemoteConnections::End(int32_t id, const ryString& reason) {
    Line* line = FindLine(id);
    if (!line || line->row.state == State::kEnded)
        return false;
    // A failed line can still be ended, which logs it and tells the observer a second time.
    line->row.running = false;
    Finish(line->row, State::kEnded, reason);
    return true;
}

void RemoteConnections::Finish(Row& row, State state, const ryString& reason) {
    row.state = state;
    row.reason = reason;
    // Final lines show no live rates and no link figures in Fill.
    row.rateUp = 0;
    row.rateDown = 0;
    row.rttMs = -1;
    row.retransPerMille = -1;
    Log(0, "RemoteConnections: %d %s %s (%s, port %d) %s: %s, %lld bytes up, %lld bytes down",
        row.id, row.start.tool.GetText(), row.start.installation.GetText(),
        row.start.transport.GetText(), row.start.port, StateName(state), reason.GetText(),
        static_cast<long long>(row.up), static_cast<long long>(row.down));
    if (mObserver)
        mObserver(row);
}

int32_t RemoteConnections::Clear() {
    size_t before = mLines.size();
    // remove_if keeps the remaining lines in their order.
    mLines.erase(std::remove_if(mLines.begin(), mLines.end(),
                                [](const Line& line) { return IsFinal(line.row.state); }),
                 mLines.end());
    return int32_t(before - mLines.size());
}

int32_t RemoteConnections::GetActiveCount() const {
    return int32_t(std::count_if(mLines.begin(), mLines.end(),
                                 [](const Line& line) { return !IsFinal(line.row.state); }));
}

const char* RemoteConnections::StateName(State state) {
    // The array is indexed by the enum's value, so its order must follow State's.
    return kStateNames[int(state)];
}

void RemoteConnections::Fill(ryMessage& message) const {
    message.SetName("connections");
    message.SetLongField("count", GetActiveCount());
    // One text per column, filled across all rows; with no lines every field is empty and "count"
    // is 0.
    ryString columns[kColumnCount];
    for (size_t i = 0; i < mLines.size(); ++i) {
        const Row& row = mLines[i].row;
        // The order must match kColumns; an rtt or retransmission figure of -1 becomes an empty
        // item.
        const ryString items[kColumnCount] = {Number(row.id),
                                              Item(row.start.installation),
                                              Item(row.start.tool),
                                              Item(row.start.transport),
                                              Number(row.start.port),
                                              Number(row.since),
                                              Number(row.up),
                                              Number(row.down),
                                              Number(row.rateUp),
                                              Number(row.rateDown),
                                              row.rttMs < 0 ? ryString() : Number(row.rttMs),
                                              row.retransPerMille < 0 ? ryString()
                                                                      : Number(row.retransPerMille),
                                              ryString(StateName(row.state)),
                                              Item(row.reason),
                                              ryString(row.running ? "1" : "0")};
        for (int32_t c = 0; c < kColumnCount; ++c) {
            // The separator goes before every item except the first row's, so rows with ids 3 and
            // 5 give "3", separator, "5" in "id".
            if (i > 0)
                columns[c].Append(&kSeparator, 1);
            columns[c].Append(items[c]);
        }
    }
    for (int32_t c = 0; c < kColumnCount; ++c)
        message.SetField(ryString(kColumns[c]), columns[c]);
}
