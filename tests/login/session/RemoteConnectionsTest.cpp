// The connections view's lines on a virtual clock: states from the redirector's counters and
// the program, rates over the interval between snapshots, the one log line per end, clearing,
// ids, and the "connections" message read back as the dialog reads it.

#include "RemoteConnections.h"

#include "ConnectionList.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The rows of a "connections" message as the dialog reads them.
std::vector<RemoteConnections::Row> ReadConnections(const ryMessage& message) {
    // The message is read back through ConnectionList, the reader on the dialog's side, so each
    // check on these rows covers Fill and Take together.
    ConnectionList list;
    list.Take(message);
    return list.GetRows();
}

using State = RemoteConnections::State;
using Counters = RedirectSrv::Counters;

// A fixed start time in seconds that is only carried into a row's since field; the message test
// reads it back unchanged.
constexpr int64_t kSince = 1700000000;

// Most lines differ only by tool name. The transport matters for the round-trip test, and the port
// matters for the message test.
RemoteConnections::Start Tool(const char* tool, const char* transport = "UDP", int port = 4000) {
    return {ryString("Filiale Nord"), ryString(tool), ryString(transport), port};
}

// Builds redirector counters by position: open tunnels, bytes up, bytes down, ended and failed
// tunnel counts, and the last failure text. Fields not set here, such as hasLink, keep what
// Counters is built with.
Counters Figures(int32_t open, int64_t up, int64_t down, int64_t ended = 0, int64_t failed = 0,
                 const char* lastFailure = "") {
    Counters counters;
    counters.open = open;
    counters.bytesUp = up;
    counters.bytesDown = down;
    counters.ended = ended;
    counters.failed = failed;
    counters.lastFailure = lastFailure;
    return counters;
}

// The log is attached in the constructor, before any test adds a line, so every end logged by
// RemoteConnections lands in CapturedLog.
struct ConnectionLines : ::testing::Test {
    ConnectionLines() { connections.SetLog(&log); }
    CapturedLog log;
    RemoteConnections connections;
};

TEST_F(ConnectionLines, StatesFollowTheCountersAndTheProgram) {
    struct Case {
        const char* name;
        Counters counters;
        bool running;
        State state;
        const char* reason;
    };
    // A line connects until a byte moves. Once bytes were carried it stays open even with no
    // tunnel left, as long as the program runs or a tunnel is open. It ends with kProgramEnded
    // only when the program stopped and no tunnel is open. It fails with the last failure text
    // only when failures came and nothing was carried and nothing is open.
    const Case cases[] = {
        {"nothing yet", Figures(0, 0, 0), true, State::kConnecting, ""},
        {"a tunnel set up, no byte yet", Figures(1, 0, 0), true, State::kConnecting, ""},
        {"bytes carried", Figures(1, 10, 20), true, State::kOpen, ""},
        {"tunnels ended, program runs", Figures(0, 10, 20, 1), true, State::kOpen, ""},
        {"program ended, a tunnel open", Figures(1, 10, 20), false, State::kOpen, ""},
        {"program ended, no tunnel open", Figures(0, 10, 20, 1), false, State::kEnded,
         RemoteConnections::kProgramEnded},
        {"launcher ended before any tunnel", Figures(0, 0, 0), false, State::kEnded,
         RemoteConnections::kProgramEnded},
        {"every tunnel failed", Figures(0, 0, 0, 0, 2, "Connection Error"), true, State::kFailed,
         "Connection Error"},
        {"a failure after bytes", Figures(0, 5, 5, 1, 1, "Connection Error"), true, State::kOpen,
         ""},
        {"a failure while one is open", Figures(1, 0, 0, 0, 1, "x"), true, State::kConnecting, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case adds a fresh line to the same fixture, so ids grow from case to case. Each
        // line is added at 0 ms and updated at 1000 ms.
        int32_t id = connections.Add(Tool("SSH"), kSince, 0, true);
        bool finished = connections.Update(id, c.counters, c.running, 1000);
        const RemoteConnections::Row* row = connections.Find(id);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.state, row->state);
        EXPECT_STREQ(c.reason, row->reason.GetText());
        // Update's result is expected to be true exactly in the cases whose new state IsFinal
        // counts as final.
        EXPECT_EQ(RemoteConnections::IsFinal(c.state), finished);
    }
}

TEST_F(ConnectionLines, RatesAreTheBytesOfTheIntervalSinceTheLastSnapshot) {
    // Worked rate: added at 10000 ms, then 1000 bytes up and 4000 down arrive at 12000 ms. That is
    // 2000 ms, so 500 and 2000 bytes per second.
    int32_t id = connections.Add(Tool("Browser", "TLS"), kSince, 10000, true);
    connections.Update(id, Figures(1, 1000, 4000), true, 12000);
    const RemoteConnections::Row* row = connections.Find(id);
    EXPECT_EQ(500, row->rateUp);
    EXPECT_EQ(2000, row->rateDown);
    // 500 more bytes up in 500 ms gives 1000 per second. Down did not move, so its rate drops to
    // 0.
    connections.Update(id, Figures(1, 1500, 4000), true, 12500);
    EXPECT_EQ(1000, row->rateUp);
    EXPECT_EQ(0, row->rateDown);
    // A second snapshot in the same millisecond keeps the rate it had.
    connections.Update(id, Figures(1, 1600, 4000), true, 12500);
    // With no time passed the rate is not recomputed, yet the byte totals below still come from
    // the new snapshot.
    EXPECT_EQ(1000, row->rateUp);
    EXPECT_EQ(1600, row->up);
    EXPECT_EQ(4000, row->down);
}

// Both lines get the same counters with hasLink set. Only the UDP line takes rttMs and
// retransPerMille from them; the TLS line shows -1 for both.
TEST_F(ConnectionLines, RoundTripOnlyForReliableUdp) {
    Counters counters = Figures(1, 1, 1);
    counters.hasLink = true;
    counters.link.rttMs = 42;
    counters.link.retransPerMille = 7;
    int32_t udp = connections.Add(Tool("VNC", "UDP"), kSince, 0, true);
    int32_t tls = connections.Add(Tool("VNC", "TLS"), kSince, 0, true);
    connections.Update(udp, counters, true, 1000);
    connections.Update(tls, counters, true, 1000);
    EXPECT_EQ(42, connections.Find(udp)->rttMs);
    EXPECT_EQ(7, connections.Find(udp)->retransPerMille);
    EXPECT_EQ(-1, connections.Find(tls)->rttMs);
    EXPECT_EQ(-1, connections.Find(tls)->retransPerMille);
}

// Three lines: one ended by the user, one failing at once, and one left open to show what Clear
// keeps.
TEST_F(ConnectionLines, AnEndIsFinalLoggedOnceAndStaysUntilCleared) {
    int32_t ended = connections.Add(Tool("SSH"), kSince, 0, true);
    int32_t failed = connections.Add(Tool("Dateien"), kSince, 0, true);
    int32_t open = connections.Add(Tool("Hauptkasse"), kSince, 0, true);
    connections.Update(ended, Figures(1, 300, 700), true, 1000);
    connections.SetClosing(ended);
    // After SetClosing, a snapshot with no open tunnel keeps the line in kClosing rather than
    // ending it; the end comes from End.
    connections.Update(ended, Figures(0, 300, 700, 1), true, 1100);
    EXPECT_EQ(State::kClosing, connections.Find(ended)->state);
    EXPECT_TRUE(connections.End(ended, ryString(RemoteConnections::kUserEnded)));
    // A second End on an ended line returns false and leaves the first reason in place, as the
    // check on reason below shows.
    EXPECT_FALSE(connections.End(ended, ryString("again")));
    // A failure with nothing carried and nothing open ends the line in this very Update, so it
    // returns true.
    EXPECT_TRUE(connections.Update(failed, Figures(0, 0, 0, 0, 1, "abgewiesen"), true, 1000));
    // Later snapshots change nothing of an ended line, and a failure told once is not told
    // again.
    EXPECT_FALSE(connections.Update(failed, Figures(0, 0, 0, 0, 2, "abgewiesen"), true, 2000));
    // The program stopping and new byte counts both leave the ended line as it was; down stays
    // 700.
    EXPECT_FALSE(connections.Update(ended, Figures(0, 999, 999), false, 2000));
    connections.Update(open, Figures(1, 1, 1), true, 1000);

    EXPECT_EQ(State::kEnded, connections.Find(ended)->state);
    EXPECT_STREQ(RemoteConnections::kUserEnded, connections.Find(ended)->reason.GetText());
    EXPECT_EQ(700, connections.Find(ended)->down);
    EXPECT_EQ(State::kFailed, connections.Find(failed)->state);
    // The log line starts with the id and then the tool, and exactly one is written per end.
    EXPECT_EQ(1u, log.Count("RemoteConnections: 1 SSH"));
    EXPECT_NE("", log.LineWith({"RemoteConnections: 1 ", "ended", RemoteConnections::kUserEnded,
                                "300 bytes up", "700 bytes down"}));
    EXPECT_EQ(1u, log.Count("RemoteConnections: 2 Dateien"));
    EXPECT_NE("", log.LineWith({"RemoteConnections: 2 ", "failed", "abgewiesen"}));
    // Only the line still open counts as active.
    EXPECT_EQ(1, connections.GetActiveCount());

    // Clear drops the two ended lines, returns how many it dropped, and keeps the open one.
    EXPECT_EQ(2, connections.Clear());
    ASSERT_EQ(1u, connections.GetRows().size());
    EXPECT_EQ(open, connections.GetRows()[0].id);
    // Ids are never given twice.
    EXPECT_EQ(open + 1, connections.Add(Tool("SSH"), kSince, 0, true));
}

TEST_F(ConnectionLines, AFailedLineComesBackWhenALaterTunnelCarries) {
    int32_t id = connections.Add(Tool("Browser"), kSince, 0, true);
    EXPECT_TRUE(connections.Update(id, Figures(0, 0, 0, 0, 1, "No answer"), true, 1000));
    EXPECT_EQ(State::kFailed, connections.Find(id)->state);
    EXPECT_EQ(0, connections.GetActiveCount());
    // The user tries again in the running browser: the redirector's next tunnel carries.
    EXPECT_FALSE(connections.Update(id, Figures(1, 400, 9000, 0, 1, "No answer"), true, 2000));
    EXPECT_EQ(State::kOpen, connections.Find(id)->state);
    EXPECT_STREQ("", connections.Find(id)->reason.GetText());
    EXPECT_EQ(1, connections.GetActiveCount());
    EXPECT_NE("", log.LineWith({"RemoteConnections: 1 Browser", "carries again"}));
    // It ends as any line does.
    EXPECT_TRUE(connections.Update(id, Figures(0, 400, 9000, 1, 1, "No answer"), false, 3000));
    EXPECT_EQ(State::kEnded, connections.Find(id)->state);
}

TEST_F(ConnectionLines, StayBoundedForgettingTheOldestEndedFirst) {
    int32_t first = connections.Add(Tool("SSH"), kSince, 0, true);
    int32_t second = connections.Add(Tool("SSH"), kSince, 0, true);
    connections.End(second, ryString(RemoteConnections::kUserEnded));
    // Starting at 2 adds kMaxLines - 1 more lines, kMaxLines + 1 in all. That is one over the
    // bound, so the one ended line goes while the older, unended first line stays.
    for (int32_t i = 2; i < RemoteConnections::kMaxLines + 1; ++i)
        connections.Add(Tool("SSH"), kSince, 0, true);
    EXPECT_EQ(size_t(RemoteConnections::kMaxLines), connections.GetRows().size());
    EXPECT_TRUE(connections.Has(first));
    EXPECT_FALSE(connections.Has(second));
}

TEST_F(ConnectionLines, TheMessageCarriesEveryRowAsTheDialogReadsIt) {
    Counters figures = Figures(1, 123, 456);
    figures.hasLink = true;
    figures.link.rttMs = 12;
    figures.link.retransPerMille = 3;
    int32_t udp = connections.Add(Tool("SSH", "UDP", 40001), kSince, 0, true);
    // rateUp comes out as 123: 123 bytes over the 1000 ms since the line was added at 0.
    connections.Update(udp, figures, true, 1000);
    // An empty reason last in its list, and a separator inside a name.
    RemoteConnections::Start odd{ryString("Laden\x08S\xfc"
                                          "d"),
                                 ryString("Verwalten"), ryString("TLS"), 40002};
    int32_t tls = connections.Add(odd, kSince + 5, 0, true);
    // End marks the row as no longer running although it was added running, as rows[1].running
    // shows.
    connections.End(tls, ryString(RemoteConnections::kUserEnded));
    // Added not running and never updated, this line stays connecting with an empty reason, the
    // last item in the reason list.
    int32_t last = connections.Add(Tool("Hauptkasse", "UDP", 40003), kSince + 9, 0, false);

    ryMessage message;
    connections.Fill(message);
    EXPECT_TRUE(message.IsNamed("connections"));
    // count is 2 while three ids go out; the ended line is the one not counted.
    EXPECT_EQ("2", std::string(message.GetField("count").GetText()));
    // Every list holds one item per row in row order, joined by 0x08.
    EXPECT_EQ(std::string("1\x08"
                          "2\x08"
                          "3"),
              message.GetField("id").GetText());
    EXPECT_EQ(std::string("open\x08"
                          "ended\x08"
                          "connecting"),
              message.GetField("state").GetText());
    // Only the UDP row has a round trip; the other two give empty items, so the list ends in two
    // separators.
    EXPECT_EQ(std::string("12\x08\x08"), message.GetField("rtt").GetText());

    // Through the text the dialog gets.
    ryMessage received(message.ToText().GetText());
    std::vector<RemoteConnections::Row> rows = ReadConnections(received);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(udp, rows[0].id);
    EXPECT_STREQ("Filiale Nord", rows[0].start.installation.GetText());
    EXPECT_EQ(40001, rows[0].start.port);
    EXPECT_EQ(kSince, rows[0].since);
    EXPECT_EQ(123, rows[0].up);
    EXPECT_EQ(456, rows[0].down);
    EXPECT_EQ(123, rows[0].rateUp);
    EXPECT_EQ(12, rows[0].rttMs);
    EXPECT_EQ(3, rows[0].retransPerMille);
    EXPECT_EQ(State::kOpen, rows[0].state);
    EXPECT_TRUE(rows[0].running);
    EXPECT_EQ(tls, rows[1].id);
    // The separator inside the installation name comes back as a blank, so the name cannot split a
    // list and shift the rows after it.
    EXPECT_STREQ("Laden S\xfc"
                 "d",
                 rows[1].start.installation.GetText());
    EXPECT_STREQ("Verwalten", rows[1].start.tool.GetText());
    EXPECT_STREQ(RemoteConnections::kUserEnded, rows[1].reason.GetText());
    EXPECT_EQ(-1, rows[1].rttMs);
    EXPECT_FALSE(rows[1].running);
    EXPECT_EQ(last, rows[2].id);
    EXPECT_STREQ("", rows[2].reason.GetText());
    EXPECT_EQ(State::kConnecting, rows[2].state);

    // An empty view still sends a count of 0, and reading that message gives no rows.
    RemoteConnections none;
    ryMessage empty;
    none.Fill(empty);
    EXPECT_EQ("0", std::string(empty.GetField("count").GetText()));
    EXPECT_TRUE(ReadConnections(empty).empty());
}

} // namespace
