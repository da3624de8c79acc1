// The remote server's lists as the dialog gets them: rows read by the fields' names, broken rows
// left out with a log line, the German order, and the filters.

#include "RemoteLists.h"

#include "SessionTestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using Installation = RemoteLists::Installation;
using Filter = RemoteLists::Filter;

// Seen writes kNow minus a delay in seconds as a row's state, so whether a row counts as online is
// judged against this time.
const time_t kNow = 1700000000;

// One installation's items, each as the wire holds it.
struct Row {
    // Each member is one row's item for one list of the reply, kept as text so a test can put in
    // any broken value.
    std::string id, desc, state, ip, port, key, master, masterPort, ssl, version, conns;
};

// A row seen a moment ago; the other fields follow from the id.
Row Seen(int id, const std::string& desc, time_t ago = 5) {
    std::string n = std::to_string(id);
    return Row{n,
               desc,
               std::to_string(kNow - ago),
               "127.0.0." + n,
               "20" + n,
               "key-" + n,
               "10.0.0.1",
               "1799",
               "K",
               "2.62." + n,
               n};
}

// The member pointer picks the column. Items are joined with "\b" and no leading separator; no
// rows give an empty string.
std::string Joined(const std::vector<Row>& rows, std::string Row::*item) {
    std::string joined;
    for (size_t i = 0; i < rows.size(); ++i)
        joined += (i ? "\b" : "") + rows[i].*item;
    return joined;
}

// The reply with its fields in another order than the lists are read in.
ryMessage InstallationsReply(const std::vector<Row>& rows) {
    ryMessage reply(ryString("getinstallations"));
    const std::pair<const char*, std::string Row::*> fields[] = {
        {"conns", &Row::conns},
        {"versions", &Row::version},
        {"ssls", &Row::ssl},
        {"masters", &Row::master},
        {"masterports", &Row::masterPort},
        {"keys", &Row::key},
        {"ips", &Row::ip},
        {"ports", &Row::port},
        {"states", &Row::state},
        {"descs", &Row::desc},
        {"ids", &Row::id},
    };
    // The row count goes in its own field; the broken-row cases below change only the lists.
    reply.SetLongField("installations", static_cast<long>(rows.size()));
    for (const auto& field : fields)
        reply.SetField(field.first, Joined(rows, field.second).c_str());
    return reply;
}

// Sets only the lists named, in the order given, so a test can send a reply that lacks some of
// them.
ryMessage LoginsReply(std::initializer_list<std::pair<const char*, const char*>> lists) {
    ryMessage reply(ryString("getlogins"));
    for (const auto& list : lists)
        reply.SetField(list.first, list.second);
    return reply;
}

// kTls prints as "tls"; any other transport prints as "udp".
std::string Transport(TunnelTransport transport) {
    return transport == TunnelTransport::kTls ? "tls" : "udp";
}

// Every field of a row, to compare in one line.
std::string Describe(const Installation& row) {
    // A row never seen prints "never" instead of a time. Ports print as numbers, so a never-seen
    // row with master port "0" shows ":0".
    return std::to_string(row.id) + " " + row.name.GetText() + " seen " +
           (row.seen ? std::to_string(row.lastSeen) : "never") +
           (row.online ? " online" : " offline") + " v" + row.version.GetText() + " " +
           row.address.GetText() + ":" + std::to_string(row.port) + " " + row.key.GetText() +
           " master " + row.masterServer.GetText() + ":" + std::to_string(row.masterPort) + " " +
           Transport(row.transport) + "/" + Transport(row.loginDesktopTransport) + " conns " +
           std::to_string(row.connections) + (row.favourite ? " favourite" : "");
}

std::vector<std::string> Names(const std::vector<const Installation*>& rows) {
    std::vector<std::string> names;
    for (const Installation* row : rows)
        names.emplace_back(row->name.GetText());
    return names;
}

std::vector<std::string> Names(const std::vector<const RemoteLists::Login*>& rows) {
    std::vector<std::string> names;
    for (const RemoteLists::Login* row : rows)
        names.emplace_back(row->name.GetText());
    return names;
}

class RemoteListsTest : public ::testing::Test {
protected:
    // Attached before any reply is taken, so a broken row logged by the first Take is caught.
    void SetUp() override { mLists.SetLog(&mLog); }

    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const Installation* row : mLists.Installations(Filter()))
            ids.push_back(row->id);
        return ids;
    }

    CapturedLog mLog;
    RemoteLists mLists;
};

TEST_F(RemoteListsTest, RowsAreReadByTheFieldsNames) {
    // Empty state, master, ssl and version do not make a row broken. The row reads as never seen,
    // offline, udp/udp, master port 0.
    Row never{"7", "Nie gesehen", "", "127.0.0.9", "0", "k7", "", "0", "", "", "0"};
    Row tunnels = Seen(3, "Nord");
    tunnels.ssl = "Z";
    // Seen exactly kOnlineSeconds ago, this row is offline in the expected text, while Nord, seen
    // 5 seconds ago, is online.
    Row desktops = Seen(4, "Sued", RemoteLists::kOnlineSeconds);
    desktops.ssl = "V";
    // The rows arrive as Nord, Sued, Nie gesehen; the list below comes out sorted by name, not by
    // arrival.
    mLists.TakeInstallations(InstallationsReply({tunnels, desktops, never}), kNow);
    std::vector<std::string> rows;
    for (const Installation* row : mLists.Installations(Filter()))
        rows.push_back(Describe(*row));
    // The ssl item "Z" reads as tls/tls and "V" as udp/tls, the pair of transport and
    // loginDesktopTransport.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "7 Nie gesehen seen never offline v 127.0.0.9:0 k7 master :0 udp/udp "
                        "conns 0",
                        "3 Nord seen 1699999995 online v2.62.3 127.0.0.3:203 key-3 master "
                        "10.0.0.1:1799 tls/tls conns 3",
                        "4 Sued seen 1699998800 offline v2.62.4 127.0.0.4:204 key-4 master "
                        "10.0.0.1:1799 udp/tls conns 4",
                    }));
    // Nothing here is broken, so nothing is logged.
    EXPECT_EQ(mLog.LineCount(), 0u);
    ASSERT_NE(mLists.FindInstallation(4), nullptr);
    EXPECT_EQ(mLists.FindInstallation(4)->name, "Sued");
    // Id 5 was never sent, so the lookup gives nullptr.
    EXPECT_EQ(mLists.FindInstallation(5), nullptr);
}

// Three intact rows, one of them changed by the case.
std::vector<Row> ThreeRows() {
    return {Seen(1, "Eins"), Seen(2, "Zwei"), Seen(3, "Drei")};
}

// Each broken row goes with a line that names the reply, the row and the field; the rest stay.
TEST_F(RemoteListsTest, BrokenRowsAreLeftOutWithALogLine) {
    // withField replaces a whole list, and withItem changes one row's item before joining. Both
    // return a factory, so each case builds its own reply.
    auto withField = [](const char* name, const char* text) {
        return [=] {
            ryMessage reply = InstallationsReply(ThreeRows());
            reply.SetField(name, text);
            return reply;
        };
    };
    auto withItem = [](size_t row, std::string Row::*item, const char* text) {
        return [=] {
            std::vector<Row> rows = ThreeRows();
            rows[row].*item = text;
            return InstallationsReply(rows);
        };
    };
    struct Case {
        const char* what;
        std::function<ryMessage()> reply;
        std::vector<int> kept;
        const char* logged; // nullptr: nothing logged
    };
    // A list two items long drops only row 3. An empty conns list has 0 items and drops every row,
    // yet one line reports it. Surplus items are logged, but every row stays. An id must be a
    // whole number from 1 that fits in an int; 2147483648 is one past the largest 32-bit int.
    const Case cases[] = {
        {"a column ends early",
         withField("descs", "Eins\bZwei"),
         {1, 2},
         "getinstallations rows 3 to 3 left out: \"descs\" has only 2 items"},
        {"a column is missing",
         withField("conns", ""),
         {},
         "getinstallations rows 1 to 3 left out: \"conns\" has only 0 items"},
        {"items beyond the ids",
         withField("versions", "a\bb\bc\bd"),
         {1, 2, 3},
         "getinstallations: 1 items of \"versions\" beyond the 3 ids left out"},
        {"an id with letters",
         withItem(1, &Row::id, "2x"),
         {1, 3},
         "getinstallations row 2 left out: \"ids\" is \"2x\", no number from 1"},
        {"a zero id", withItem(0, &Row::id, "0"), {2, 3}, "row 1 left out: \"ids\" is \"0\""},
        {"a negative id", withItem(0, &Row::id, "-1"), {2, 3}, "row 1 left out: \"ids\" is \"-1\""},
        {"an id beyond int",
         withItem(0, &Row::id, "2147483648"),
         {2, 3},
         "\"ids\" is \"2147483648\""},
        {"an empty id", withItem(2, &Row::id, ""), {1, 2}, "row 3 left out: \"ids\" is \"\""},
        {"the same id twice",
         withItem(2, &Row::id, "1"),
         {1, 2},
         "row 3 left out: the id 1 came before"},
        {"a state with letters",
         withItem(0, &Row::state, "gestern"),
         {2, 3},
         "\"states\" is \"gestern\""},
        {"a port beyond 65535", withItem(1, &Row::port, "65536"), {1, 3}, "\"ports\" is \"65536\""},
        {"a port with a blank", withItem(1, &Row::port, " 80"), {1, 3}, "\"ports\" is \" 80\""},
        {"an empty main register port",
         withItem(1, &Row::masterPort, ""),
         {1, 3},
         "\"masterports\" is \"\""},
        {"a negative count", withItem(2, &Row::conns, "-3"), {1, 2}, "\"conns\" is \"-3\""},
        // Not broken: intact rows, one never seen, a tunnel port of none.
        {"intact", [] { return InstallationsReply(ThreeRows()); }, {1, 2, 3}, nullptr},
        {"an empty state", withItem(0, &Row::state, ""), {1, 2, 3}, nullptr},
        {"port 0", withItem(0, &Row::port, "0"), {1, 2, 3}, nullptr},
    };
    // Each case gets its own lists and log, so log lines and kept rows do not carry over from one
    // case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        RemoteLists lists;
        lists.SetLog(&log);
        lists.TakeInstallations(c.reply(), kNow);
        std::vector<int> kept;
        for (const Installation* row : lists.Installations(Filter()))
            kept.push_back(row->id);
        // Sorted because the lists come out by name (Drei, Eins, Zwei), while the cases name ids.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        if (c.logged) {
            // Exactly one line per case, even when one missing list drops all three rows.
            EXPECT_EQ(log.LineCount(), 1u);
            EXPECT_TRUE(log.Contains(c.logged)) << log.LineWith({"RemoteLists"});
        } else {
            EXPECT_EQ(log.LineCount(), 0u) << log.LineWith({"RemoteLists"});
        }
    }
}

// The remote server sends one empty item as a lone separator; beside a single id that is the
// row's item, and two ids take it as two empty items.
TEST_F(RemoteListsTest, ALoneSeparatorIsOneOrTwoEmptyItems) {
    // With a single id, "\b" counts as one empty item, not as two, so the row is kept with an
    // empty version and key.
    ryMessage one = InstallationsReply({Seen(1, "Eins")});
    one.SetField("versions", "\b");
    one.SetField("keys", "\b");
    mLists.TakeInstallations(one, kNow);
    ASSERT_EQ(Ids(), (std::vector<int>{1}));
    EXPECT_EQ(mLists.FindInstallation(1)->version, "");
    EXPECT_EQ(mLists.FindInstallation(1)->key, "");

    // With two ids the same "\b" is two empty items, one for each row.
    ryMessage two = InstallationsReply({Seen(1, "Eins"), Seen(2, "Zwei")});
    two.SetField("versions", "\b");
    mLists.TakeInstallations(two, kNow);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(mLists.FindInstallation(2)->version, "");
    // Neither reading of the lone separator logs anything.
    EXPECT_EQ(mLog.LineCount(), 0u);
}

// Names stay the bytes the wire brought (Latin-1); the order is the German one whatever the
// order of arrival, and rows of the same name follow their ids.
TEST_F(RemoteListsTest, NamesKeepTheirBytesAndSortTheGermanWay) {
    const std::vector<std::string> expected = {
        "Apfelhof",
        "apfelhof",
        // UTF-8 bytes taken as Latin-1, as the program takes them: "\xC3" is an A.
        "\xC3\xA4rger",
        "B\xE4"
        "ckerei",
        "Backerei Nord",
        "Buchhandlung",
        "\xD6lm\xFChle",
        "Optik",
        // Alike once folded: the bytes decide.
        "Strasse",
        "Stra\xDF"
        "e",
        "Zoo",
    };
    std::vector<Row> rows;
    int id = 100;
    // The names go in reversed, with ids from 101 up. The arrival order is thus the opposite of
    // the expected one. Apfelhof gets a higher id than apfelhof and still comes first, so the
    // bytes decide before the ids do.
    for (auto name = expected.rbegin(); name != expected.rend(); ++name)
        rows.push_back(Seen(++id, *name));
    mLists.TakeInstallations(InstallationsReply(rows), kNow);
    EXPECT_EQ(Names(mLists.Installations(Filter())), expected);

    // The same name three times: by id, however they came.
    mLists.TakeInstallations(
        InstallationsReply({Seen(9, "Kiosk"), Seen(3, "Kiosk"), Seen(5, "Kiosk")}), kNow);
    EXPECT_EQ(Ids(), (std::vector<int>{3, 5, 9}));
}

TEST_F(RemoteListsTest, FiltersSearchOnlineAndFavourites) {
    // An empty state means never seen, so this row is never online.
    Row never = Seen(4, "Nie");
    never.state = "";
    // Id 99 has no row; it only stays in the set of favourites.
    mLists.SetFavourites({2, 4, 99});
    mLists.TakeInstallations(
        InstallationsReply({Seen(1, "\xDC"
                                    "bersee Markt"),
                            Seen(2, "Kiosk am Markt"),
                            Seen(3, "Optik", RemoteLists::kOnlineSeconds), never}),
        kNow);
    struct Case {
        const char* search;
        bool onlineOnly;
        bool favouritesOnly;
        std::vector<std::string> shown;
    };
    // Online leaves out Optik, seen exactly kOnlineSeconds ago, and Nie, never seen. Search
    // ignores case. "uber" matches because the first byte of the name folds to u, but a whole
    // search term that does not occur, as in the next to last case, matches nothing.
    const Case cases[] = {
        {"",
         false,
         false,
         {"Kiosk am Markt", "Nie", "Optik",
          "\xDC"
          "bersee Markt"}},
        {"",
         true,
         false,
         {"Kiosk am Markt", "\xDC"
                            "bersee Markt"}},
        {"", false, true, {"Kiosk am Markt", "Nie"}},
        {"", true, true, {"Kiosk am Markt"}},
        {"MARKT",
         false,
         false,
         {"Kiosk am Markt", "\xDC"
                            "bersee Markt"}},
        {"uber",
         false,
         false,
         {"\xDC"
          "bersee Markt"}},
        {"\xFC"
         "ber",
         false,
         false,
         {"\xDC"
          "bersee Markt"}},
        {"\xFC"
         "bersehen",
         false,
         false,
         {}},
        {"markt", false, true, {"Kiosk am Markt"}},
        {"nie", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.search) + (c.onlineOnly ? " online" : "") +
                     (c.favouritesOnly ? " favourites" : ""));
        Filter filter;
        filter.search = c.search;
        filter.onlineOnly = c.onlineOnly;
        filter.favouritesOnly = c.favouritesOnly;
        // The filters combine: with search "markt" and favourites only, the Markt row that is not
        // a favourite drops out.
        EXPECT_EQ(Names(mLists.Installations(filter)), c.shown);
    }
}

// Online is a matter of the lists' time: it moves on without a new reply, and favourites set
// before or after a reply mark the rows of the ids given.
TEST_F(RemoteListsTest, OnlineFollowsTheTimeAndFavouritesOutliveAReply) {
    // Frisch was seen 1 second ago and Grenze kOnlineSeconds - 1 seconds ago; both are online at
    // kNow.
    mLists.TakeInstallations(
        InstallationsReply(
            {Seen(1, "Frisch", 1), Seen(2, "Grenze", RemoteLists::kOnlineSeconds - 1)}),
        kNow);
    Filter online;
    online.onlineOnly = true;
    EXPECT_EQ(Names(mLists.Installations(online)), (std::vector<std::string>{"Frisch", "Grenze"}));
    // One second later with no new reply, Grenze is kOnlineSeconds old and counts as offline.
    mLists.SetTime(kNow + 1);
    EXPECT_EQ(Names(mLists.Installations(online)), (std::vector<std::string>{"Frisch"}));

    Filter favourites;
    favourites.favouritesOnly = true;
    // Favourites set after a reply mark the row that is already there.
    mLists.SetFavourites({2});
    EXPECT_EQ(Names(mLists.Installations(favourites)), (std::vector<std::string>{"Grenze"}));
    // A new reply keeps the favourites set before it and marks only row 2.
    mLists.TakeInstallations(InstallationsReply({Seen(1, "Frisch"), Seen(2, "Grenze")}), kNow);
    EXPECT_EQ(Names(mLists.Installations(favourites)), (std::vector<std::string>{"Grenze"}));
    EXPECT_TRUE(mLists.FindInstallation(2)->favourite);
    EXPECT_FALSE(mLists.FindInstallation(1)->favourite);
    // The favourites read back as the set given.
    EXPECT_EQ(mLists.GetFavourites(), (std::set<int>{2}));
}

TEST_F(RemoteListsTest, LoginsLeaveOutTheOwnAndBrokenRowsAndSortAndSearch) {
    // The own id 7 goes in as the second argument. Row 3 has the id "neun" and is broken; the
    // other four rows are intact.
    mLists.TakeLogins(LoginsReply({{"ids", "7\b8\bneun\b10\b11"},
                                   {"descs", "ich\bKasse 2\bKaputt\b\xC4rztehaus\bB\xFC"
                                             "ro"},
                                   {"ips", "127.0.0.1\b127.0.0.4\bx\b127.0.0.6\b127.0.0.5"},
                                   {"hostnames", "h1\bh2\bh3\bh4\bh5"},
                                   {"osusers", "u1\bu2\bu3\bu4\bu5"},
                                   {"osdescs", "o1\bo2\bo3\bo4\bo5"}}),
                      7);
    // Logins leave out the own row and the broken row and sort the rest by name.
    EXPECT_EQ(Names(mLists.Logins(ryString())), (std::vector<std::string>{"\xC4rztehaus",
                                                                          "B\xFC"
                                                                          "ro",
                                                                          "Kasse 2"}));
    // Only the broken row is logged; leaving out the own row writes no line.
    EXPECT_EQ(mLog.LineCount(), 1u);
    EXPECT_TRUE(mLog.Contains("getlogins row 3 left out: \"ids\" is \"neun\""))
        << mLog.LineWith({""});
    const RemoteLists::Login* login = mLists.FindLogin(11);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(std::string(login->address.GetText()) + " " + login->hostName.GetText() + " " +
                  login->osUser.GetText() + " " + login->osDescription.GetText(),
              "127.0.0.5 h5 u5 o5");
    // The own login is not kept at all, so it cannot be found.
    EXPECT_EQ(mLists.FindLogin(7), nullptr);
    // The search folds as for installations, so "buro" finds the name whose second byte is not a
    // plain u.
    EXPECT_EQ(Names(mLists.Logins(ryString("buro"))), (std::vector<std::string>{"B\xFC"
                                                                                "ro"}));
    // Five rows were sent and three remain after the own and the broken row are left out.
    EXPECT_EQ(mLists.LoginCount(), 3u);
}

} // namespace
