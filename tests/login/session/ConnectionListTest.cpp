// The worker's "connections" message as the window reads it, and the texts of its cells.
#include "ConnectionList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One row of the message as the worker writes it, column by column.
struct WireRow {
    // Every value is kept as text, so a test can put a malformed value into any single column.
    std::string id, installation, tool, transport, port, since, up, down, rateup, ratedown, rtt,
        retrans, state, reason, running;
};

// Builds one field per column whose value joins all rows' values with "\b", matched to rows by
// position. For example, ids "1" and "x1" give "1\bx1". With no rows, every field is empty. The
// count field is set only when given.
ryMessage Message(const std::vector<WireRow>& rows, const char* count = nullptr) {
    const std::pair<const char*, std::string WireRow::*> columns[] = {
        {"id", &WireRow::id},           {"installation", &WireRow::installation},
        {"tool", &WireRow::tool},       {"transport", &WireRow::transport},
        {"port", &WireRow::port},       {"since", &WireRow::since},
        {"up", &WireRow::up},           {"down", &WireRow::down},
        {"rateup", &WireRow::rateup},   {"ratedown", &WireRow::ratedown},
        {"rtt", &WireRow::rtt},         {"retrans", &WireRow::retrans},
        {"state", &WireRow::state},     {"reason", &WireRow::reason},
        {"running", &WireRow::running},
    };
    ryMessage message(ryString("connections"));
    for (const auto& column : columns) {
        std::string field;
        for (size_t i = 0; i < rows.size(); ++i)
            field += (i ? "\b" : "") + rows[i].*column.second;
        message.SetField(column.first, field.c_str());
    }
    if (count)
        message.SetField("count", count);
    return message;
}

// A row ConnectionList accepts: a UDP tunnel with round-trip and retransmission values, a running
// program, an empty reason, and state "open" unless given.
WireRow Good(const char* id, const char* state = "open") {
    return {id,      "Modehaus Berger",
            "SSH",   "UDP",
            "40001", "1700000000",
            "1500",  "2000000",
            "100",   "0",
            "23",    "4",
            state,   "",
            "1"};
}

TEST(ConnectionList, ReadsRowsByNameAndLeavesOutThoseItCannotRead) {
    // Dropped rows: a non-numeric id, port 65536, the unknown state "lost", 1001 retransmissions
    // per mille, and a negative byte count. Kept rows: TLS with empty rtt and retrans, and an
    // ended row with a reason and running 0.
    WireRow badId = Good("x1"), badPort = Good("3"), badState = Good("4", "lost"),
            badRetrans = Good("5"), tls = Good("6"), ended = Good("7", "ended"),
            negative = Good("8");
    badPort.port = "65536";
    badRetrans.retrans = "1001";
    tls.transport = "TLS";
    tls.rtt = tls.retrans = "";
    ended.reason = "Programm beendet";
    ended.running = "0";
    negative.up = "-5";
    ConnectionList list;
    list.Take(Message({Good("1"), badId, badPort, badState, badRetrans, tls, ended, negative}));

    std::vector<int> ids;
    for (const auto& row : list.GetRows())
        ids.push_back(row.id);
    // Readable rows keep their order, and the unreadable ones are left out.
    EXPECT_EQ(ids, (std::vector<int>{1, 6, 7}));
    const ConnectionList::Row* first = list.Find(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->start.installation, "Modehaus Berger");
    EXPECT_EQ(first->start.port, 40001);
    EXPECT_EQ(first->since, 1700000000);
    EXPECT_EQ(first->down, 2000000);
    EXPECT_EQ(first->rttMs, 23);
    EXPECT_TRUE(first->running);
    EXPECT_EQ(list.Find(6)->rttMs, -1) << "TLS tunnels have no round trip";
    EXPECT_EQ(list.Find(6)->retransPerMille, -1);
    EXPECT_EQ(list.Find(7)->state, ConnectionList::State::kEnded);
    EXPECT_FALSE(list.Find(7)->running);
    // Without the worker's count, the open rows.
    EXPECT_EQ(list.GetOpenCount(), 2);
}

TEST(ConnectionList, ACountTheWorkerSendsWinsAndAnEmptyMessageEmptiesTheList) {
    ConnectionList list;
    // A count of 5 is reported even though only two rows arrive.
    list.Take(Message({Good("1"), Good("2")}, "5"));
    EXPECT_EQ(list.GetOpenCount(), 5);
    // An empty message replaces the previous rows instead of being merged with them.
    list.Take(Message({}, "0"));
    EXPECT_TRUE(list.GetRows().empty());
    EXPECT_EQ(list.GetOpenCount(), 0);
    EXPECT_EQ(list.Find(1), nullptr);
}

TEST(ConnectionList, MissingTextItemsAreEmpty) {
    ryMessage message = Message({Good("1"), Good("2")});
    // A column with fewer items than rows leaves the missing items empty: one installation name
    // fills row 1, and row 2 gets "".
    message.SetField("reason", "");
    message.SetField("installation", "Nur eine");
    ConnectionList list;
    list.Take(message);
    ASSERT_EQ(list.GetRows().size(), 2u);
    EXPECT_EQ(list.Find(1)->start.installation, "Nur eine");
    EXPECT_EQ(list.Find(2)->start.installation, "");
}

// Sizes below 1000 are in bytes; KB and MB show one decimal, and GB shows two, with a decimal
// comma. Rounding is half up: 1549 gives 1,5 KB and 1550 gives 1,6 KB. 999949 stays 999,9 KB. GB
// is the largest unit, so 10^12 bytes gives 1000,00 GB.
TEST(ConnectionList, CellTexts) {
    const struct {
        long long bytes;
        const char* text;
    } sizes[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1,0 KB"},
        {1549, "1,5 KB"},
        {1550, "1,6 KB"},
        {999949, "999,9 KB"},
        {12345678, "12,3 MB"},
        {2049999999, "2,05 GB"},
        {1000000000000, "1000,00 GB"},
    };
    for (const auto& size : sizes)
        EXPECT_EQ(ConnectionList::BytesText(size.bytes), size.text) << size.bytes;

    ConnectionList::Row row;
    row.rateUp = 1500;
    row.rateDown = 20;
    // Up rate first, then down rate, each a byte text with "/s", joined by " / ".
    EXPECT_EQ(ConnectionList::RateText(row), "1,5 KB/s / 20 B/s");
    // A default Row has no round-trip or retransmission value, so both cells are empty.
    EXPECT_EQ(ConnectionList::RoundTripText(row), "");
    EXPECT_EQ(ConnectionList::RetransmittedText(row), "");
    row.rttMs = 23;
    row.retransPerMille = 4;
    EXPECT_EQ(ConnectionList::RoundTripText(row), "23 ms");
    // The value is in per mille, so 4 shows as 0,4 percent.
    EXPECT_EQ(ConnectionList::RetransmittedText(row), "0,4 %");

    // A reason is appended only for ended and failed rows; an open row ignores its reason.
    const struct {
        ConnectionList::State state;
        const char* reason;
        const char* text;
    } states[] = {
        {ConnectionList::State::kConnecting, "", "Verbindet"},
        {ConnectionList::State::kOpen, "ignoriert", "Offen"},
        {ConnectionList::State::kClosing, "", "Wird getrennt"},
        {ConnectionList::State::kEnded, "", "Beendet"},
        {ConnectionList::State::kEnded, "Getrennt", "Beendet: Getrennt"},
        {ConnectionList::State::kFailed, "No answer", "Fehlgeschlagen: No answer"},
    };
    for (const auto& state : states) {
        row.state = state.state;
        row.reason = state.reason;
        EXPECT_EQ(ConnectionList::StateText(row), state.text);
    }
}

} // namespace
