/*
 * Turns the worker's "connections" message into rows and formats row figures as the German cell
 * texts. Columns splits each named field the first time it is asked for and caches the items; Take
 * walks as many rows as "id" has items, parses each row's figures with the Read helpers and drops
 * any row that fails. The new rows and the open count replace the old ones together at the end.
 * The text functions are static and read only the row or figure they are given.
 */
#include "ConnectionList.h"

#include "ryDecimal.h"
#include "ryListField.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// The columns of one message, read by name; a row's missing item is empty.
class Columns {
public:
    // Holds a reference, so the message must outlive the Columns; Take keeps both local.
    explicit Columns(const ryMessage& message) : mMessage(message) {}

    // A field is split once, on its first request, and cached under its name. A row past the
    // column's item count gets the shared empty kNone, so a short column reads as empty for later
    // rows.
    const ryString& Text(const char* name, size_t row) {
        auto found = mColumns.find(name);
        if (found == mColumns.end())
            found = mColumns.emplace(name, ryListField::Split(mMessage.GetField(name))).first;
        static const ryString kNone;
        return row < found->second.size() ? found->second[row] : kNone;
    }
    // Items of other columns beyond the "id" count are never read.
    size_t GetRowCount() { return Count("id"); }

private:
    size_t Count(const char* name) {
        // Caches the column first, so mColumns[name] finds the split items instead of inserting an
        // empty entry.
        Text(name, 0);
        return mColumns[name].size();
    }
    const ryMessage& mMessage;
    std::map<std::string, std::vector<ryString>> mColumns;
};

bool ReadState(const ryString& text, ConnectionList::State& state) {
    using State = ConnectionList::State;
    // An unknown state name fails the whole row rather than falling back to some state.
    for (State known :
         {State::kConnecting, State::kOpen, State::kClosing, State::kEnded, State::kFailed})
        if (text == RemoteConnections::StateName(known)) {
            state = known;
            return true;
        }
    return false;
}

// A whole figure of at least 0.
bool ReadFigure(const ryString& text, long long highest, int64_t& value) {
    long long parsed = 0;
    // Parse bounds the value to 0..highest; value is left untouched on failure.
    if (!ryDecimal::Parse(text, 0, highest, parsed))
        return false;
    value = parsed;
    return true;
}

// A figure the worker may leave empty: -1 then.
bool ReadOptional(const ryString& text, long long highest, int32_t& value) {
    long long parsed = -1;
    // Callers pass highest of at most INT32_MAX, so the cast keeps the value.
    if (!text.IsEmpty() && !ryDecimal::Parse(text, 0, highest, parsed))
        return false;
    value = int32_t(parsed);
    return true;
}

// "12,3 MB": one decimal, rounded.
ryString OneDecimal(long long value, long long unit, const char* name) {
    // Rounds half up to tenths: 12345678 bytes in MB gives (123456780 + 500000) / 1000000 = 123,
    // shown as "12,3 MB". BytesText calls this only below 10^9, so value * 10 stays in range.
    long long tenths = (value * 10 + unit / 2) / unit;
    ryString text;
    text.Format("%lld,%lld %s", tenths / 10, tenths % 10, name);
    return text;
}

} // namespace

void ConnectionList::Take(const ryMessage& message) {
    Columns columns(message);
    std::vector<Row> rows;
    const size_t count = columns.GetRowCount();
    int open = 0;
    for (size_t i = 0; i < count; ++i) {
        Row row;
        long long id = 0, port = 0;
        // The chain stops at the first figure that fails. The id must be 1 or more, so a missing
        // id drops the row; rtt and retrans may be empty; retrans allows at most 1000 per mille. A
        // failed row may be partly filled, but it is discarded.
        bool read = ryDecimal::Parse(columns.Text("id", i), 1, INT32_MAX, id) &&
                    ryDecimal::Parse(columns.Text("port", i), 0, 65535, port) &&
                    ReadFigure(columns.Text("since", i), LLONG_MAX, row.since) &&
                    ReadFigure(columns.Text("up", i), LLONG_MAX, row.up) &&
                    ReadFigure(columns.Text("down", i), LLONG_MAX, row.down) &&
                    ReadFigure(columns.Text("rateup", i), LLONG_MAX, row.rateUp) &&
                    ReadFigure(columns.Text("ratedown", i), LLONG_MAX, row.rateDown) &&
                    ReadOptional(columns.Text("rtt", i), INT32_MAX, row.rttMs) &&
                    ReadOptional(columns.Text("retrans", i), 1000, row.retransPerMille) &&
                    ReadState(columns.Text("state", i), row.state);
        if (!read) {
            // Rows are numbered from 1 in the log.
            Log(0, "ConnectionList: row %d left out: a figure or its state cannot be read",
                int(i) + 1);
            continue;
        }
        row.id = int32_t(id);
        row.start.port = int(port);
        row.start.installation = columns.Text("installation", i);
        row.start.tool = columns.Text("tool", i);
        row.start.transport = columns.Text("transport", i);
        row.reason = columns.Text("reason", i);
        // Only the exact item "1" means running.
        row.running = columns.Text("running", i) == "1";
        open += IsOpen(row) ? 1 : 0;
        rows.push_back(std::move(row));
    }
    mRows = std::move(rows);
    long long reported = 0;
    // The worker's own "count" is used when readable; if it is missing or bad, the count of open
    // rows that were read stands in.
    mOpenCount =
        ryDecimal::Parse(message.GetField("count"), 0, INT_MAX, reported) ? int(reported) : open;
}

const ConnectionList::Row* ConnectionList::Find(int id) const {
    // The pointer stays valid only until the next Take replaces mRows.
    for (const Row& row : mRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

ryString ConnectionList::BytesText(long long bytes) {
    // Decimal units of 1000, not 1024: 1500 gives "1,5 KB".
    constexpr long long kKilo = 1000, kMega = kKilo * 1000, kGiga = kMega * 1000;
    if (bytes < kKilo) {
        ryString text;
        text.Format("%lld B", bytes);
        return text;
    }
    if (bytes < kMega)
        return OneDecimal(bytes, kKilo, "KB");
    if (bytes < kGiga)
        return OneDecimal(bytes, kMega, "MB");
    // Two decimals: a transfer of gigabytes grows by the hundredth while one watches.
    constexpr long long kHundredth = kGiga / 100;
    // Division and remainder instead of multiplying, so values up to LLONG_MAX cannot overflow:
    // 2049999999 gives 204 with remainder 9999999 at least 5000000, so 205, shown as "2,05 GB".
    long long hundredths = bytes / kHundredth + (bytes % kHundredth >= kHundredth / 2 ? 1 : 0);
    ryString text;
    text.Format("%lld,%02lld GB", hundredths / 100, hundredths % 100);
    return text;
}

ryString ConnectionList::RateText(const Row& row) {
    ryString text = BytesText(row.rateUp);
    text.Append("/s / ");
    text.Append(BytesText(row.rateDown));
    text.Append("/s");
    return text;
}

ryString ConnectionList::RoundTripText(const Row& row) {
    ryString text;
    if (row.rttMs >= 0)
        text.Format("%d ms", row.rttMs);
    return text;
}

ryString ConnectionList::RetransmittedText(const Row& row) {
    ryString text;
    if (row.retransPerMille >= 0)
        text.Format("%d,%d %%", row.retransPerMille / 10, row.retransPerMille % 10);
    return text;
}

ryString ConnectionList::StateText(const Row& row) {
    static const char* const kTexts[] = {"Verbindet", "Offen", "Wird getrennt", "Beendet",
                                         "Fehlgeschlagen"};
    // Indexed by the State's int value, so the texts must keep the enumerators' order.
    ryString text(kTexts[int(row.state)]);
    // A reason follows only a final state.
    if (!IsOpen(row) && !row.reason.IsEmpty()) {
        text.Append(": ");
        text.Append(row.reason);
    }
    return text;
}

ryString ConnectionList::SinceText(int64_t since, time_t now) {
    tm when{}, today{};
    const time_t at = time_t(since);
    // localtime_r fills the caller's tm, so other threads converting times do not share a buffer.
    localtime_r(&at, &when);
    localtime_r(&now, &today);
    char text[32];
    // Same calendar day in local time means the same year and day of the year; 32 bytes hold
    // "dd.mm. HH:MM" with room to spare.
    if (when.tm_year == today.tm_year && when.tm_yday == today.tm_yday)
        strftime(text, sizeof text, "%H:%M", &when);
    else
        strftime(text, sizeof text, "%d.%m. %H:%M", &when);
    return ryString(text);
}
