/*
 * Turns the records of an audit journal into a text table. ParseArguments reads the file name and
 * the filter options. Print reads every record through ryJournalReader, keeps those that Matches
 * accepts and turns each into cells with Cells. It then cuts each cell to 40 characters and pads
 * each column to its widest cell plus two blanks. A field missing from a record shows as an empty
 * cell.
 */
#include "JournalSummary.h"

#include "ryDecimal.h"

#include <algorithm>
#include <cctype>

namespace {

const char* const kHeader[] = {"TIME (UTC)", "EVENT",     "USER",        "SOURCE",   "INSTALLATION",
                               "TARGET",     "TO TARGET", "FROM TARGET", "DURATION", "RESULT"};
// Every row that Cells builds must have exactly this many cells.
const size_t kColumns = sizeof(kHeader) / sizeof(kHeader[0]);
// A cell wider than this is cut, so that one long text does not stretch the whole table.
const size_t kMaxCell = 40;

std::string Field(const ryJournalReader::Fields& record, const char* name) {
    auto it = record.find(name);
    return it == record.end() ? std::string() : it->second;
}

// "2026-12-13T23:05:01.042Z" as "2026-12-13 23:05:01".
std::string ShownTime(const std::string& time) {
    std::string shown = time.substr(0, 19);
    // Only text long enough to hold a separator at position 10 has it replaced; a shorter time is
    // shown as it stands.
    if (shown.size() > 10 && shown[10] == 'T')
        shown[10] = ' ';
    return shown;
}

std::string ShownDuration(const std::string& milliseconds) {
    if (milliseconds.empty())
        return "";
    // atoll reads only the leading digits. For example, 3725042 ms gives 3725 s, shown as
    // "1:02:05"; the hours are not capped.
    long long ms = atoll(milliseconds.c_str());
    long long seconds = ms / 1000;
    char text[40];
    snprintf(text, sizeof(text), "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
             seconds % 60);
    return text;
}

std::string Result(const ryJournalReader::Fields& record) {
    std::string result;
    // Joins the non-empty values of these fields in this order with ", ". For example, result "ok"
    // and end "timeout" give "ok, timeout".
    for (const char* name : {"result", "kind", "reason", "end"}) {
        std::string value = Field(record, name);
        if (value.empty())
            continue;
        result += (result.empty() ? "" : ", ") + value;
    }
    return result;
}

std::string Installation(const ryJournalReader::Fields& record) {
    std::string installation = Field(record, "installation");
    if (!installation.empty())
        return installation;
    // Without an installation the target login is shown instead, prefixed with "login ".
    std::string login = Field(record, "target_login");
    return login.empty() ? "" : "login " + login;
}

// Cuts a cell to kMaxCell characters (UTF-8 sequences counted as one and never split).
std::string Cut(const std::string& text, size_t& width) {
    std::string out;
    width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte starts a character unless its top two bits are 10, the UTF-8 continuation
        // pattern.
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // When one more character would start after 40, the last kept byte becomes '~' and the
        // width stays at kMaxCell.
        if (starts && width == kMaxCell) {
            out.replace(out.size() - 1, 1, "~");
            break;
        }
        width += starts ? 1 : 0;
        out += text[i];
    }
    return out;
}

} // namespace

// Normalises first (drops a final Z or z, turns a blank at position 10 into T), then accepts only
// the lengths 10, 16 and 19, checked against the same prefix of the shape. For example,
// "2026-12-13 23:05Z" becomes "2026-12-13T23:05".
bool JournalSummary::ParseSince(const std::string& text, std::string& since) {
    std::string normal = text;
    if (!normal.empty() && (normal.back() == 'Z' || normal.back() == 'z'))
        normal.pop_back();
    if (normal.size() > 10 && normal[10] == ' ')
        normal[10] = 'T';
    // Digits where the shape has a 9; the rest as it stands.
    const std::string shape = "9999-99-99T99:99:99";
    if (normal.size() != 10 && normal.size() != 16 && normal.size() != 19)
        return false;
    for (size_t i = 0; i < normal.size(); ++i) {
        bool digit = isdigit(static_cast<unsigned char>(normal[i])) != 0;
        if (shape[i] == '9' ? !digit : normal[i] != shape[i])
            return false;
    }
    since = normal;
    return true;
}

bool JournalSummary::ParseArguments(const std::vector<std::string>& arguments, std::string& file,
                                    Filter& filter, std::string& error) {
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] == '-') {
        error = "--journal-summary needs the journal file";
        return false;
    }
    file = arguments[0];
    // Options come as option-value pairs after the file; an option left at the end without a value
    // is an error.
    for (size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = arguments[i + 1];
        if (option == "--since") {
            if (!ParseSince(value, filter.since)) {
                error = "--since: '" + value + "' is no UTC time YYYY-MM-DD[THH:MM[:SS]]";
                return false;
            }
        } else if (option == "--user") {
            filter.user = value;
        } else if (option == "--installation") {
            long long id = 0;
            // The id must be a decimal from 1 to 2147483647. It is stored as the to_string of the
            // parsed number, and Matches compares it as text with the record's installation field.
            if (!ryDecimal::Parse(ryString(value.c_str()), 1, 0x7FFFFFFF, id)) {
                error = "--installation: '" + value + "' is no installation id";
                return false;
            }
            filter.installation = std::to_string(id);
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    return true;
}

bool JournalSummary::Matches(const ryJournalReader::Fields& record) const {
    // Whole times compare as texts: "2026-12-13" is before every time of that day.
    if (!mFilter.since.empty() && Field(record, "time") < mFilter.since)
        return false;
    // An empty filter field lets every record through; every filter field that is set must match.
    if (!mFilter.user.empty() && Field(record, "user") != mFilter.user)
        return false;
    return mFilter.installation.empty() || Field(record, "installation") == mFilter.installation;
}

std::vector<std::string> JournalSummary::Cells(const ryJournalReader::Fields& record) {
    return {ShownTime(Field(record, "time")),
            Field(record, "event"),
            Field(record, "user"),
            Field(record, "source"),
            Installation(record),
            Field(record, "target"),
            Field(record, "bytes_to_target"),
            Field(record, "bytes_from_target"),
            ShownDuration(Field(record, "duration_ms")),
            Result(record)};
}

bool JournalSummary::Print(const char* path, FILE* out, std::string& error) {
    std::vector<std::vector<std::string>> rows;
    // The header is row zero and goes through the same cutting and padding as the records; the
    // closing count subtracts it.
    rows.emplace_back(std::begin(kHeader), std::end(kHeader));
    ryJournalReader reader;
    bool read = reader.ReadFile(
        path,
        [&](const ryJournalReader::Fields& record) {
            if (Matches(record))
                rows.push_back(Cells(record));
        },
        error);
    // When the file cannot be read, the rows gathered so far are dropped and nothing is printed.
    if (!read)
        return false;
    std::vector<size_t> widths(kColumns, 0);
    // Widths count characters, not bytes, so the padding uses the widths from Cut instead of
    // string sizes.
    std::vector<std::vector<size_t>> cellWidths(rows.size(), std::vector<size_t>(kColumns));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < kColumns; ++c) {
            rows[r][c] = Cut(rows[r][c], cellWidths[r][c]);
            widths[c] = std::max(widths[c], cellWidths[r][c]);
        }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            line += rows[r][c];
            if (c + 1 < kColumns)
                line += std::string(widths[c] - cellWidths[r][c] + 2, ' ');
        }
        // Removes the trailing blanks left by empty cells at the end of a row.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        fprintf(out, "%s\n", line.c_str());
    }
    fprintf(out, "%zu record(s)", rows.size() - 1);
    if (reader.GetBad() > 0)
        fprintf(out, "; %lld line(s) that are no record skipped", (long long)reader.GetBad());
    fprintf(out, "\n");
    return true;
}
