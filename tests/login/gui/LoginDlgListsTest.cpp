#include "LoginDlgFixture.h"
#include "StartBrowserDlg.h"

#include <ctime>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

namespace {

// The lists as the remote server's replies fill them, handed to the dialog directly; the
// worker's log shows the requests the buttons post.
class LoginDlgLists : public LoginDlgFixture {
protected:
    void SetUp() override {
        LoginDlgFixture::SetUp();
        WriteConfig("[Logon]\nVpn = 0\n[Remote]\nServer = 127.0.0.1\nPort = " +
                    std::to_string(FreeUdpPort()) + "\nPublicAddress = public.morvana.test\n");
        Open(true);
    }

    static std::string SecondsAgo(long seconds) { return std::to_string(time(nullptr) - seconds); }

    // A granted login reply with the installations given as whole lists.
    static ryMessage Reply(const char* admin,
                           std::vector<std::pair<const char*, std::string>> lists) {
        ryMessage reply(ryString("login"));
        reply.SetField("access", "granted");
        reply.SetField("isadmin", admin);
        reply.SetField("loginid", "7");
        reply.SetField("key", "admin-key");
        for (const auto& list : lists)
            reply.SetField(list.first, list.second.c_str());
        return reply;
    }

    // Installations by description, state, address and SSL marker (all other fields alike).
    struct Row {
        const char* description;
        std::string state;
        const char* address;
        const char* ssl;
    };
    static ryMessage ReplyWith(const char* admin, const std::vector<Row>& rows) {
        std::vector<std::string> lists(11);
        int id = 100;
        for (const Row& row : rows) {
            std::string texts[] = {std::to_string(++id),
                                   row.description,
                                   row.state,
                                   row.address,
                                   "2004",
                                   "key-" + std::to_string(id),
                                   "10.0.0.1",
                                   "1799",
                                   row.ssl,
                                   "2.62.8",
                                   "3"};
            for (size_t i = 0; i < lists.size(); ++i)
                lists[i] += (lists[i].empty() && &row == &rows.front() ? "" : "\b") + texts[i];
        }
        const char* names[] = {"ids",     "descs",       "states", "ips",      "ports", "keys",
                               "masters", "masterports", "ssls",   "versions", "conns"};
        std::vector<std::pair<const char*, std::string>> fields;
        for (size_t i = 0; i < lists.size(); ++i)
            fields.emplace_back(names[i], lists[i]);
        return Reply(admin, fields);
    }
    void SetOnlyOnline(bool on) {
        auto* box = Named<wxCheckBox>("onlyonline");
        box->SetValue(on);
        wxCommandEvent toggle(wxEVT_CHECKBOX, LoginDlg::kIdOnlyOnline);
        toggle.SetEventObject(box);
        box->ProcessWindowEvent(toggle);
    }
    void SetFavouritesOnly(bool on) {
        auto* box = Named<wxCheckBox>("favouritesonly");
        box->SetValue(on);
        wxCommandEvent toggle(wxEVT_CHECKBOX, LoginDlg::kIdFavouritesOnly);
        toggle.SetEventObject(box);
        box->ProcessWindowEvent(toggle);
    }
    // The context menu's entry for the selected line, as its click sends it.
    void ToggleFavourite() {
        wxCommandEvent pick(wxEVT_MENU, LoginDlg::kIdFavourite);
        Dialog().ProcessWindowEvent(pick);
    }
    // The entries of "Zuletzt" after its first.
    std::vector<std::string> RecentNames() {
        auto* recent = Named<wxChoice>("recent");
        std::vector<std::string> names;
        for (unsigned int item = 1; item < recent->GetCount(); ++item)
            names.push_back(recent->GetString(item).ToStdString());
        return names;
    }
    void ChooseRecent(int item) {
        auto* recent = Named<wxChoice>("recent");
        recent->SetSelection(item);
        wxCommandEvent choose(wxEVT_CHOICE, LoginDlg::kIdRecent);
        choose.SetEventObject(recent);
        choose.SetInt(item);
        recent->ProcessWindowEvent(choose);
    }
    void PressEnterInSearch(const char* text) {
        auto* field = Named<wxTextCtrl>("search");
        field->ChangeValue(text);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, LoginDlg::kIdSearch);
        enter.SetEventObject(field);
        field->ProcessWindowEvent(enter);
    }
    // The name column of each line as the window shows it, stars included.
    std::vector<wxString> Names() const {
        std::vector<wxString> names;
        for (long line = 0; line < List()->GetItemCount(); ++line)
            names.push_back(List()->GetItemText(line, 0));
        return names;
    }
    static wxString Starred(const char* name) { return wxString(L"\u2605 ") + name; }
    // The dialog closed and started again on the same configuration, with the same list.
    void Restart(const ryMessage& reply) {
        CloseDialog();
        Open(true);
        Send(reply);
        ASSERT_EQ(ShownPanel(), "listpanel");
    }
    void Select(long line) {
        List()->SetItemState(line, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // The request as the worker logged it, with a tab after its last field; empty when it
    // did not come.
    std::string Request(const char* name) {
        std::string marker = std::string("OnMessage, ") + name;
        WaitUntil([&] { return mLog.Contains(marker); }, 5000);
        std::string line = mLog.LineWith({marker.c_str()});
        return line.empty() ? line : line + "\t";
    }
    // The field names of a logged request, in their order.
    static std::vector<std::string> FieldNames(const std::string& request) {
        std::vector<std::string> names;
        size_t at = request.find("OnMessage, ");
        if (at == std::string::npos)
            return names;
        at = request.find('\t', at);
        for (bool isName = true; at != std::string::npos; isName = !isName) {
            size_t end = request.find('\t', at + 1);
            if (isName && end != std::string::npos)
                names.push_back(request.substr(at + 1, end - at - 1));
            at = end;
        }
        return names;
    }
};

TEST_F(LoginDlgLists, RowsEndWithTheShortestListAndAnAdminIsNotConnectedAutomatically) {
    Send(Reply("j", {{"ids", JoinList({"1", "2", "3"})},
                     {"descs", JoinList({"Alpha", "Beta"})},
                     {"states", JoinList({SecondsAgo(5).c_str(), SecondsAgo(5).c_str(), ""})},
                     {"ips", JoinList({"127.0.0.2", "127.0.0.3", "x"})},
                     {"ports", JoinList({"1", "2", "3"})},
                     {"keys", JoinList({"k1", "k2", "k3"})},
                     {"masters", JoinList({"m1", "m2", "m3"})},
                     {"masterports", JoinList({"1", "2", "3"})},
                     {"ssls", JoinList({"K", "N", "Z"})},
                     {"versions", JoinList({"v1", "v2", "v3"})},
                     {"conns", JoinList({"4", "5", "6"})}}));
    EXPECT_EQ(ShownPanel(), "listpanel");
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Alpha|Online|127.0.0.2|v1|4",
                                                     "Beta|Online|127.0.0.3|v2|5"}));

    // Exactly one installation, but for an administrator: the list, with connections.
    Send(ReplyWith("j", {{"Solo", SecondsAgo(5), "127.0.0.2", "K"}}));
    EXPECT_EQ(ShownPanel(), "listpanel");
    EXPECT_EQ(ListColumns().back(), "Verbindungen");
    EXPECT_FALSE(mLog.Contains("startvpn"));
}

TEST_F(LoginDlgLists, StatusOnlineFilterAndPublicAddress) {
    Send(ReplyWith("N", {{"Frisch", SecondsAgo(1190), "192.168.0.5", "K"},
                         {"Grenze", SecondsAgo(1200), "192.168.01.5", "K"},
                         {"Nie", "", "127.0.0.9", "K"}}));
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Frisch|Online|public.morvana.test|2.62.8"}));
    SetOnlyOnline(false);
    std::vector<std::string> lines = ListLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Grenze|Offline seit ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("|192.168.01.5|"), std::string::npos);
    EXPECT_EQ(lines[2], "Nie|-||");
    EXPECT_EQ(SelectedLine(), 0);
}

// The search, like the order, takes umlauts as their base letters and ignores case.
TEST_F(LoginDlgLists, SearchIgnoresCaseAndUmlauts) {
    Send(ReplyWith("J", {{"\xDC"
                          "BERSEE Markt",
                          SecondsAgo(5), "127.0.0.2", "K"},
                         {"Kiosk", SecondsAgo(5), "127.0.0.3", "K"}}));
    struct Case {
        const char* search;
        size_t lines;
    };
    for (const Case& c : {Case{"markt", 1}, Case{"bersee", 1},
                          Case{"\xFC"
                               "bersee",
                               1},
                          Case{"uber", 1},
                          Case{"\xFC"
                               "bersehen",
                               0},
                          Case{"", 2}, Case{"k", 2}}) {
        SCOPED_TRACE(c.search);
        SetField("search", c.search);
        ASSERT_TRUE(WaitUntil([&] { return ListLines().size() == c.lines; }));
    }
}

// Both lists in the order German readers look for names: "B\xe4ckerei" with "Backerei",
// before "Buchhandlung"; case does not count, and alike names keep a fixed order.
TEST_F(LoginDlgLists, ListsSortUmlautsAsTheirBaseLettersAndIgnoreCase) {
    Send(ReplyWith("J", {{"Zoo", SecondsAgo(5), "127.0.0.2", "K"},
                         {"Buchhandlung Seitenweise", SecondsAgo(5), "127.0.0.2", "K"},
                         {"\xD6lm\xFChle", SecondsAgo(5), "127.0.0.2", "K"},
                         {"B\xE4"
                          "ckerei Sonnenschein",
                          SecondsAgo(5), "127.0.0.2", "K"},
                         {"apfelhof", SecondsAgo(5), "127.0.0.2", "K"},
                         {"Optik", SecondsAgo(5), "127.0.0.2", "K"},
                         {"Apfelhof", SecondsAgo(5), "127.0.0.2", "K"}}));
    std::vector<std::string> names;
    for (const std::string& line : ListLines())
        names.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(names, (std::vector<std::string>{"Apfelhof", "apfelhof",
                                               "B\xE4"
                                               "ckerei Sonnenschein",
                                               "Buchhandlung Seitenweise", "\xD6lm\xFChle", "Optik",
                                               "Zoo"}));

    Click(LoginDlg::kIdLoginInst);
    ryMessage logins(ryString("getlogins"));
    logins.SetField("ids", JoinList({"8", "9", "10"}).c_str());
    logins.SetField("descs", JoinList({"Buero",
                                       "\xDC"
                                       "bungsplatz",
                                       "\xC4rztehaus"})
                                 .c_str());
    logins.SetField("ips", JoinList({"127.0.0.4", "127.0.0.5", "127.0.0.6"}).c_str());
    logins.SetField("hostnames", JoinList({"h1", "h2", "h3"}).c_str());
    logins.SetField("osusers", JoinList({"u1", "u2", "u3"}).c_str());
    logins.SetField("osdescs", JoinList({"o1", "o2", "o3"}).c_str());
    Send(logins);
    names.clear();
    for (const std::string& line : ListLines())
        names.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(names, (std::vector<std::string>{"\xC4rztehaus", "Buero",
                                               "\xDC"
                                               "bungsplatz"}));
}

TEST_F(LoginDlgLists, ToolRequestsCarryTheSelectedInstallation) {
    Send(ReplyWith("J", {{"Nord", SecondsAgo(5), "127.0.0.2", "Z"},
                         {"Sued", SecondsAgo(5), "127.0.0.3", "V"}}));
    Select(1);
    Click(LoginDlg::kIdSsh);
    std::string ssh = Request("startssh");
    for (const char* field : {"\tinstid\t102\t", "\tdesc\tSued", "\tmastersrv\t10.0.0.1\t",
                              "\ttunnelsrv\t127.0.0.3\t", "\tuse_ssl\tN\t"})
        EXPECT_NE(ssh.find(field), std::string::npos) << field;
    EXPECT_EQ(FieldNames(ssh), (std::vector<std::string>{"instid", "tunnelsrv", "mastersrv",
                                                         "masterport", "key", "desc", "use_ssl"}));

    Select(0);
    Click(LoginDlg::kIdWinScp);
    EXPECT_NE(Request("startwinscp").find("\tuse_ssl\tJ\t"), std::string::npos);

    // The browser dialog: cancelled, nothing; confirmed unchanged, its defaults.
    LoginDlgFixture::sAnswer = [](wxDialog&) { return int(wxID_CANCEL); };
    Click(LoginDlg::kIdBrowser);
    Pump(100);
    EXPECT_FALSE(mLog.Contains("startbrowser"));
    LoginDlgFixture::sAnswer = [](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Start Browser");
        return int(wxID_OK);
    };
    Click(LoginDlg::kIdBrowser);
    std::string browser = Request("startbrowser");
    for (const char* field : {"\thost\t192.168.2.\t", "\tport\t80\t", "\tinstid\t101\t"})
        EXPECT_NE(browser.find(field), std::string::npos) << field;
    EXPECT_EQ(FieldNames(browser),
              (std::vector<std::string>{"instid", "tunnelsrv", "host", "port", "key", "use_ssl"}));

    Click(LoginDlg::kIdAdmin);
    EXPECT_NE(Request("startremoteadmin").find("\tuse_ssl\tJ\t"), std::string::npos);

    Click(wxID_REFRESH);
    EXPECT_FALSE(Request("getinstallations").empty());
}

TEST_F(LoginDlgLists, LoginsLeaveOutTheUsersOwnAndIgnoreOnlyOnline) {
    Send(ReplyWith("J", {{"Nord", SecondsAgo(5), "127.0.0.2", "K"}}));
    Click(LoginDlg::kIdLoginInst);
    ryMessage logins(ryString("getlogins"));
    logins.SetField("ids", JoinList({"7", "8", "9"}).c_str());
    logins.SetField("descs", JoinList({"ich", "Kasse 2", "Buero"}).c_str());
    logins.SetField("ips", JoinList({"127.0.0.1", "127.0.0.4", "127.0.0.5"}).c_str());
    logins.SetField("hostnames", JoinList({"h1", "h2", "h3"}).c_str());
    logins.SetField("osusers", JoinList({"u1", "u2", "u3"}).c_str());
    logins.SetField("osdescs", JoinList({"o1", "o2", "o3"}).c_str());
    Send(logins);
    EXPECT_EQ(ListLines(),
              (std::vector<std::string>{"Buero|127.0.0.5|h3|u3|o3", "Kasse 2|127.0.0.4|h2|u2|o2"}));
    EXPECT_EQ(SelectedLine(), -1);
    SetOnlyOnline(false);
    EXPECT_EQ(ListLines().size(), 2u);

    Click(wxID_REFRESH);
    EXPECT_FALSE(Request("getlogins").empty());
}

// A login's desktop is reached over TLS unless the installation whose main register the
// support person last logged in to keeps such tunnels on reliable UDP; that installation's
// id is also stored.
TEST_F(LoginDlgLists, ALoginsDesktopTravelsAsTheInstallationLastLoggedInToSays) {
    struct Case {
        const char* installation; // the main register's "inst_id"; nullptr: no login yet
        const char* useSsl;
    };
    for (const Case& c : {Case{nullptr, "J"}, Case{"101", "N"}, Case{"102", "J"}}) {
        SCOPED_TRACE(c.installation ? c.installation : "no main register login");
        CloseDialog();
        CapturedLog requests;
        requests.SetMask(1);
        ryLog::SetDefault(&requests);
        Open(true);
        Send(ReplyWith("J", {{"Nord", SecondsAgo(5), "127.0.0.2", "K"},
                             {"Sued", SecondsAgo(5), "127.0.0.3", "V"}}));
        if (c.installation) {
            ryMessage data(ryString("login_data"));
            data.SetField("inst_id", c.installation);
            Send(data);
            EXPECT_NE(ConfigText().find(std::string("InstId = ") + c.installation),
                      std::string::npos);
        }
        Click(LoginDlg::kIdLoginInst);
        ryMessage logins(ryString("getlogins"));
        for (const char* field : {"ids", "descs", "ips", "hostnames", "osusers", "osdescs"})
            logins.SetField(field, "8");
        Send(logins);
        Select(0);
        Click(LoginDlg::kIdConnect);
        ASSERT_TRUE(WaitUntil([&] { return requests.Contains("OnMessage, startloginvpn"); }));
        std::string request = requests.LineWith({"OnMessage, startloginvpn"}) + "\t";
        EXPECT_NE(request.find(std::string("\tuse_ssl\t") + c.useSsl + "\t"), std::string::npos)
            << request;
        CloseDialog();
        ryLog::SetDefault(&mLog);
    }
}

// A star marks a favourite from the line's context menu, "Favoriten" shows only those, and
// both survive a restart; logins have no favourites.
TEST_F(LoginDlgLists, FavouritesAreStarredFilteredAndKeptOverARestart) {
    const ryMessage reply = ReplyWith("J", {{"Nord", SecondsAgo(5), "127.0.0.2", "K"},
                                            {"Sued", SecondsAgo(5), "127.0.0.3", "K"},
                                            {"West", SecondsAgo(5), "127.0.0.4", "K"}});
    Send(reply);
    EXPECT_FALSE(Named<wxCheckBox>("favouritesonly")->GetValue());
    Select(1);
    ToggleFavourite();
    Select(2);
    ToggleFavourite();
    EXPECT_EQ(Names(), (std::vector<wxString>{"Nord", Starred("Sued"), Starred("West")}));
    EXPECT_EQ(SelectedLine(), 2);
    EXPECT_NE(ConfigText().find("[Favoriten]\nInstallationen = 102,103\n"), std::string::npos)
        << ConfigText();

    // Unmarked under the filter, the line goes.
    SetFavouritesOnly(true);
    EXPECT_EQ(Names(), (std::vector<wxString>{Starred("Sued"), Starred("West")}));
    Select(1);
    ToggleFavourite();
    EXPECT_EQ(Names(), (std::vector<wxString>{Starred("Sued")}));
    EXPECT_EQ(ListLines()[0].substr(ListLines()[0].find('|')), "|Online|127.0.0.3|2.62.8|3")
        << "the star changes the name only";

    Restart(reply);
    EXPECT_FALSE(Named<wxCheckBox>("favouritesonly")->GetValue());
    EXPECT_EQ(Names(), (std::vector<wxString>{"Nord", Starred("Sued"), "West"}));
    SetFavouritesOnly(true);
    EXPECT_EQ(Names(), (std::vector<wxString>{Starred("Sued")}));

    // The logins' list shows every login, whatever the installations' filter.
    Click(LoginDlg::kIdLoginInst);
    ryMessage logins(ryString("getlogins"));
    for (const char* field : {"ids", "descs", "ips", "hostnames", "osusers", "osdescs"})
        logins.SetField(field, "8");
    Send(logins);
    EXPECT_EQ(ListLines().size(), 1u);
    EXPECT_FALSE(Named<wxWindow>("favouritesonly")->IsShown());
    EXPECT_FALSE(Named<wxWindow>("recent")->IsShown());
    ToggleFavourite(); // a login's line: nothing to mark
    EXPECT_NE(ConfigText().find("Installationen = 102\n"), std::string::npos) << ConfigText();
    Click(LoginDlg::kIdLoginInst);
    EXPECT_TRUE(Named<wxWindow>("favouritesonly")->IsShown());
    EXPECT_TRUE(Named<wxWindow>("recent")->IsShown());
}

// Connecting and starting a tool put an installation first in "Zuletzt", which keeps five
// over a restart; choosing one shows its line even where the search and filters hid it.
TEST_F(LoginDlgLists, TheInstallationsLastUsedAreOfferedFirst) {
    std::vector<Row> rows;
    const char* names[] = {"A", "B", "C", "D", "E", "F"};
    for (const char* name : names)
        rows.push_back(Row{name, SecondsAgo(5), "127.0.0.2", "K"});
    rows.push_back(Row{"Alt", SecondsAgo(100000), "127.0.0.3", "K"});
    const ryMessage reply = ReplyWith("J", rows);
    Send(reply);
    auto* recent = Named<wxChoice>("recent");
    EXPECT_EQ(recent->GetString(0), "Zuletzt");
    EXPECT_TRUE(RecentNames().empty());
    EXPECT_FALSE(recent->IsEnabled());

    // Lines 0-5 are A-F, the offline "Alt" (107) shows once "Nur Online" is off.
    for (long line : {0, 1, 2, 3, 4}) {
        Select(line);
        Click(LoginDlg::kIdConnect);
        ASSERT_FALSE(Request("startvpn").empty());
        Send(reply); // back to the list, as a new login reply brings it
    }
    EXPECT_EQ(RecentNames(), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
    SetOnlyOnline(false);
    Select(1); // "Alt", between "A" and "B"
    Click(LoginDlg::kIdSsh);
    ASSERT_FALSE(Request("startssh").empty());
    EXPECT_EQ(RecentNames(), (std::vector<std::string>{"Alt", "E", "D", "C", "B"}));
    EXPECT_TRUE(recent->IsEnabled());
    EXPECT_NE(ConfigText().find("Zuletzt = 107,105,104,103,102\n"), std::string::npos)
        << ConfigText();

    Restart(reply);
    EXPECT_EQ(RecentNames(), (std::vector<std::string>{"Alt", "E", "D", "C", "B"}));
    // "Alt" is hidden by "Nur Online" and the search: both give way for it.
    SetField("search", "B");
    ChooseRecent(1);
    EXPECT_EQ(FieldText("search"), "");
    EXPECT_FALSE(Named<wxCheckBox>("onlyonline")->GetValue());
    ASSERT_GE(SelectedLine(), 0);
    EXPECT_EQ(ListLines()[SelectedLine()].substr(0, 4), "Alt|");
    EXPECT_EQ(Named<wxChoice>("recent")->GetSelection(), 0);
    Pump(LoginDlg::kSearchDelayMs + 200); // the search typed before changes nothing now
    EXPECT_EQ(ListLines().size(), 7u);
    // One that is visible is only selected.
    SetOnlyOnline(true);
    ChooseRecent(2);
    EXPECT_TRUE(Named<wxCheckBox>("onlyonline")->GetValue());
    ASSERT_GE(SelectedLine(), 0);
    EXPECT_EQ(ListLines()[SelectedLine()].substr(0, 2), "E|");

    // One the server no longer lists is not offered.
    Send(ReplyWith("J", {{"A", SecondsAgo(5), "127.0.0.2", "K"}}));
    EXPECT_TRUE(RecentNames().empty());

    // A long name in "Zuletzt" takes no room from the search field, and the row still fits.
    const std::string longName(60, 'W');
    Send(ReplyWith("J", {{longName.c_str(), SecondsAgo(5), "127.0.0.2", "K"},
                         {"Kurz", SecondsAgo(5), "127.0.0.2", "K"}}));
    const int searchWidth = Named<wxWindow>("search")->GetSize().x;
    Select(1); // after "Kurz"
    Click(LoginDlg::kIdConnect);
    Send(ReplyWith("J", {{longName.c_str(), SecondsAgo(5), "127.0.0.2", "K"},
                         {"Kurz", SecondsAgo(5), "127.0.0.2", "K"}}));
    ASSERT_EQ(RecentNames(), (std::vector<std::string>{longName}));
    Pump(100);
    EXPECT_EQ(Named<wxWindow>("search")->GetSize().x, searchWidth);
    wxWindow* last = Named<wxWindow>("favouritesonly");
    EXPECT_LE(last->GetPosition().x + last->GetSize().x, last->GetParent()->GetClientSize().x);
}

// A double click (the list's activation) connects like "Verbinden"; Enter in the search
// searches at once and selects a single hit, even one that was never seen.
TEST_F(LoginDlgLists, DoubleClickConnectsAndEnterSelectsTheOneHit) {
    Send(ReplyWith("J", {{"Nord", SecondsAgo(5), "127.0.0.2", "K"},
                         {"Sued", SecondsAgo(5), "127.0.0.3", "K"},
                         {"Suedwest", SecondsAgo(5), "127.0.0.4", "K"},
                         {"Neu", "", "127.0.0.5", "K"}}));
    SetOnlyOnline(false);
    struct Case {
        const char* search;
        std::vector<std::string> names;
        long selected;
    };
    const Case cases[] = {
        {"neu", {"Neu"}, 0}, // never seen: selected by Enter alone
        {"sued", {"Sued", "Suedwest"}, 0},
        {"xyz", {}, -1},
        {"WEST", {"Suedwest"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        PressEnterInSearch(c.search);
        std::vector<std::string> names;
        for (const std::string& line : ListLines())
            names.push_back(line.substr(0, line.find('|')));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(SelectedLine(), c.selected);
    }

    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, LoginDlg::kIdList);
    activate.m_itemIndex = 0;
    activate.SetEventObject(List());
    List()->ProcessWindowEvent(activate);
    std::string request = Request("startvpn");
    EXPECT_NE(request.find("\tinstid\t103\t"), std::string::npos) << request;
    EXPECT_EQ(ShownPanel(), "messagepanel");
    EXPECT_NE(ConfigText().find("Zuletzt = 103\n"), std::string::npos) << ConfigText();
}

} // namespace
