/*
 * Turns the remote server's column-wise replies into the lists of installations and logins that
 * the dialog filters and shows. Each Take method builds a Columns view of the reply and reads each
 * complete row into a struct. It drops rows with bad numbers or repeated ids, replaces its whole
 * list and sorts it in German name order. Favourite and online flags are derived from the kept set
 * and a time, and refreshed on each TakeInstallations, SetFavourites or SetTime. Pointers handed
 * out point into the lists and last only until the next Take of that list.
 */
#include "RemoteLists.h"

#include "ryDecimal.h"
#include "ryGermanCollation.h"
#include "ryListField.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace {

// Sorts rows by the German order of their names, rows of the same name by id.
template <class Row>
void SortByName(std::vector<Row>& rows) {
    // Each key is made once per row instead of in every comparison.
    std::vector<ryString> keys;
    keys.reserve(rows.size());
    for (const Row& row : rows)
        keys.push_back(ryGermanCollation::SortKey(row.name));
    // Indices are sorted, and the rows are moved only once, into a new vector.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Keys compare as bytes with their terminator, so that a prefix sorts first.
        const ryString& keyA = keys[a];
        const ryString& keyB = keys[b];
        // The + 1 takes in the terminating zero: "ab" against "abc" compares 'a', 'b', zero with
        // 'a', 'b', 'c', so the shorter key sorts first.
        size_t shorter = size_t(std::min(keyA.GetLength(), keyB.GetLength())) + 1;
        int byKey = std::memcmp(keyA.GetText(), keyB.GetText(), shorter);
        // Equal keys fall back to id, so rows of the same name keep a fixed order from reply to
        // reply.
        return byKey != 0 ? byKey < 0 : rows[a].id < rows[b].id;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (size_t index : order)
        sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

template <class Row>
const Row* FindById(const std::vector<Row>& rows, int id) {
    for (const Row& row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

} // namespace

// The columns of one reply by name. The ids make the rows: a row whose item is missing from
// another column is incomplete and left out, and items beyond the last id are dropped; both
// are logged. The remote server sends a single empty item as two (an empty field would be no
// item at all), so a lone separator beside a single id is one empty item.
class RemoteLists::Columns {
public:
    Columns(const RemoteLists& log, const ryMessage& reply,
            std::initializer_list<const char*> names)
        : mLog(log), mReply(reply.GetName()) {
        // The first name gives the row count, so each caller puts "ids" first; front() needs at
        // least one name.
        for (const char* name : names)
            mColumns.emplace_back(name, ryListField::Split(reply.GetField(name)));
        mRows = static_cast<int32_t>(mColumns.front().second.size());
        mComplete = mRows;
        // Every column, ids included, can lower mComplete to its own item count.
        for (const auto& column : mColumns)
            CheckLength(column.first, column.second.size(), reply.GetField(column.first));
    }

    // Rows 0 to GetCompleteRows() - 1 have an item in every column.
    int32_t GetCompleteRows() const { return mComplete; }
    const ryString& Text(const char* name, int32_t row) const {
        for (const auto& column : mColumns)
            if (std::strcmp(column.first, name) == 0)
                return column.second[size_t(row)];
        // An unknown column name yields this shared empty text instead of failing.
        static const ryString kNone;
        return kNone;
    }
    // The item as a number from lowest to highest; false (and logged) when it is none.
    bool Number(const char* name, int32_t row, long long lowest, long long highest,
                long long& value) const {
        const ryString& text = Text(name, row);
        if (ryDecimal::Parse(text, lowest, highest, value))
            return true;
        // Rows are reported counting from 1, and %.20s shows at most 20 characters of the bad
        // item.
        mLog.Log("RemoteLists: %s row %d left out: \"%s\" is \"%.20s\", no number from %lld to "
                 "%lld",
                 mReply.GetText(), row + 1, name, text.GetText(), lowest, highest);
        return false;
    }
    // Whether no earlier row had id; a repeated one is logged, its row to be left out.
    bool IsFirstId(int id, int32_t row) {
        // mIds lives as long as this Columns object, so ids count as repeated only within one
        // reply.
        if (mIds.insert(id).second)
            return true;
        mLog.Log("RemoteLists: %s row %d left out: the id %d came before", mReply.GetText(),
                 row + 1, id);
        return false;
    }

private:
    void CheckLength(const char* name, size_t count, const ryString& field) {
        size_t rows = size_t(mRows);
        // Example: 5 ids and 3 "descs" items logs rows 4 to 5 as left out and keeps 3 complete
        // rows.
        if (count < rows) {
            mLog.Log("RemoteLists: %s rows %zu to %zu left out: \"%s\" has only %zu items",
                     mReply.GetText(), count + 1, rows, name, count);
            mComplete = std::min(mComplete, static_cast<int32_t>(count));
        } else if (count > rows && !(rows == 1 && field.GetLength() == 1)) {
            mLog.Log("RemoteLists: %s: %zu items of \"%s\" beyond the %zu ids left out",
                     mReply.GetText(), count - rows, name, rows);
        }
    }

    const RemoteLists& mLog;
    ryString mReply;
    std::vector<std::pair<const char*, std::vector<ryString>>> mColumns;
    int32_t mRows = 0;
    int32_t mComplete = 0;
    std::unordered_set<int> mIds;
};

void RemoteLists::TakeInstallations(const ryMessage& reply, time_t now) {
    Columns columns(*this, reply,
                    {"ids", "descs", "states", "ips", "ports", "keys", "masters", "masterports",
                     "ssls", "versions", "conns"});
    // The old list is dropped even when the reply yields no usable row.
    mInstallations.clear();
    for (int32_t row = 0; row < columns.GetCompleteRows(); ++row) {
        Installation installation;
        // Reading comes first, so a row whose numbers fail never claims its id, and a later valid
        // row with that id is kept.
        if (ReadInstallation(columns, row, installation) && columns.IsFirstId(installation.id, row))
            mInstallations.push_back(std::move(installation));
    }
    SortByName(mInstallations);
    // Favourite flags for the new rows come from the kept set, and online from now.
    MarkFavourites();
    SetTime(now);
}

bool RemoteLists::ReadInstallation(const Columns& columns, int32_t row,
                                   Installation& installation) {
    long long id = 0, lastSeen = 0, port = 0, masterPort = 0, connections = 0;
    const ryString& state = columns.Text("states", row);
    // An empty state is not an error: the installation was never seen, and lastSeen stays 0.
    if (!columns.Number("ids", row, 1, INT_MAX, id) ||
        (!state.IsEmpty() && !columns.Number("states", row, 0, LLONG_MAX, lastSeen)) ||
        !columns.Number("ports", row, 0, 65535, port) ||
        !columns.Number("masterports", row, 0, 65535, masterPort) ||
        !columns.Number("conns", row, 0, LONG_MAX, connections))
        return false;
    installation.id = static_cast<int>(id);
    installation.name = columns.Text("descs", row);
    installation.seen = !state.IsEmpty();
    installation.lastSeen = static_cast<time_t>(lastSeen);
    installation.version = columns.Text("versions", row);
    installation.address = columns.Text("ips", row);
    installation.port = static_cast<int>(port);
    installation.key = columns.Text("keys", row);
    installation.masterServer = columns.Text("masters", row);
    installation.masterPort = static_cast<int>(masterPort);
    const ryString& marker = columns.Text("ssls", row);
    // The same "ssls" marker is mapped twice, once for each use of the tunnel.
    installation.transport = TunnelTransportFor(marker, TunnelUse::kInstallation);
    installation.loginDesktopTransport = TunnelTransportFor(marker, TunnelUse::kLoginDesktop);
    installation.connections = static_cast<long>(connections);
    return true;
}

void RemoteLists::TakeLogins(const ryMessage& reply, int ownLoginId) {
    Columns columns(*this, reply, {"ids", "descs", "ips", "hostnames", "osusers", "osdescs"});
    mLogins.clear();
    for (int32_t row = 0; row < columns.GetCompleteRows(); ++row) {
        Login login;
        // The own login is skipped before IsFirstId, so its id is never recorded as seen.
        if (ReadLogin(columns, row, login) && login.id != ownLoginId &&
            columns.IsFirstId(login.id, row))
            mLogins.push_back(std::move(login));
    }
    SortByName(mLogins);
}

bool RemoteLists::ReadLogin(const Columns& columns, int32_t row, Login& login) {
    long long id = 0;
    if (!columns.Number("ids", row, 1, INT_MAX, id))
        return false;
    login.id = static_cast<int>(id);
    login.name = columns.Text("descs", row);
    login.address = columns.Text("ips", row);
    login.hostName = columns.Text("hostnames", row);
    login.osUser = columns.Text("osusers", row);
    login.osDescription = columns.Text("osdescs", row);
    return true;
}

void RemoteLists::SetFavourites(const std::set<int>& ids) {
    // The set is kept, so later TakeInstallations calls mark their new rows from it as well.
    mFavourites = ids;
    MarkFavourites();
}

void RemoteLists::MarkFavourites() {
    for (Installation& installation : mInstallations)
        installation.favourite = mFavourites.count(installation.id) > 0;
}

void RemoteLists::SetTime(time_t now) {
    for (Installation& installation : mInstallations)
        installation.online = installation.seen && now - installation.lastSeen < kOnlineSeconds;
}

std::vector<const RemoteLists::Installation*>
RemoteLists::Installations(const Filter& filter) const {
    // Pointers into mInstallations; the next TakeInstallations clears that vector and leaves them
    // dangling.
    std::vector<const Installation*> shown;
    for (const Installation& installation : mInstallations) {
        if ((filter.onlineOnly && !installation.online) ||
            (filter.favouritesOnly && !installation.favourite) ||
            !ryGermanCollation::Contains(installation.name, filter.search))
            continue;
        shown.push_back(&installation);
    }
    return shown;
}

std::vector<const RemoteLists::Login*> RemoteLists::Logins(const ryString& search) const {
    std::vector<const Login*> shown;
    for (const Login& login : mLogins)
        if (ryGermanCollation::Contains(login.name, search))
            shown.push_back(&login);
    return shown;
}

const RemoteLists::Installation* RemoteLists::FindInstallation(int id) const {
    return FindById(mInstallations, id);
}

const RemoteLists::Login* RemoteLists::FindLogin(int id) const {
    return FindById(mLogins, id);
}
