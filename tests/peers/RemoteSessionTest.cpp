/*
 * Drives RemoteSession in this process without sockets: each test loads the configuration
 * RemoteServerProcess writes, builds RemoteServices with two injected clocks, and feeds requests
 * through Handle into a sink that collects the replies. The services object holds what sessions
 * share: the login lockout, the logins list, TunnelGrants and the journal. Creating a session is a
 * connection and destroying it with reset() is a disconnect or logout. Tunnel tests call
 * CheckTunnel directly and capture the session's log. Lockout and key expiry are stepped by
 * advancing mNowMs. The journal test replays a scripted session and reads the JSON-lines journal
 * back, checking each event's fields and that no secret was written.
 */
#include "RemoteSession.h"

#include "CredentialHash.h"
#include "MessageSink.h"
#include "RemoteServerConfig.h"
#include "RemoteServerProcess.h"
#include "RemoteServices.h"
#include "TunnelGrants.h"
#include "TunnelJournal.h"
#include "ryJournalReader.h"
#include "ryLog.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The seconds clock stays at this value, so the "states" lists can be predicted as kNow minus
// kSeenAgo.
const time_t kNow = 1800000000;
// The default client address. Tests that need their own lockout state use other 127.x addresses.
const char* const kAddress = "127.0.0.1";

// Keeps every reply in order, so tests can count the replies to one request and look at each.
class CollectingSink : public MessageSink {
public:
    // Handle writes each reply here, zero or more per request.
    void Write(const ryMessage& message) override { replies.push_back(message); }
    std::vector<ryMessage> replies;
};

// Fields are set in the order given.
ryMessage Request(const char* name, std::vector<std::pair<const char*, const char*>> fields) {
    ryMessage request{ryString(name)};
    for (const auto& field : fields)
        request.SetField(field.first, field.second);
    return request;
}

// Fixed operating-system fields that later show up in the getlogins lists.
ryMessage LoginRequest(const char* user, const char* password) {
    return Request("login", {{"user", user},
                             {"pwd", password},
                             {"os_user", "Anna Support"},
                             {"os_desc", "Linux 6.1 x86_64"},
                             {"hostname", "desk"}});
}

// The remote server's request handling in this process, on the configuration the server
// process of the other tests gets, with a clock of its own.
class RemoteSessionTest : public ::testing::Test {
protected:
    // Every test starts from the unmodified test configuration; subclasses override this to append
    // sections.
    void SetUp() override { LoadConfig(""); }

    // The test configuration with extra sections after it.
    void LoadConfig(const std::string& extra) {
        // Rewrites the configuration file with 60 idle seconds before appending extra, so a second
        // call replaces the sections of the first.
        mPeer.WriteConfig(60);
        { std::ofstream(mPeer.ConfigPath(), std::ios::app) << extra; }
        mConfig.Load(mPeer.ConfigPath().c_str());
        // Sessions hold *mServices, so they must be created after the last LoadConfig; the
        // previous services object is replaced here. Milliseconds come from mNowMs, which drives
        // lockouts and grant expiry; seconds stay fixed at kNow.
        mServices = std::make_unique<RemoteServices>(
            mConfig, [this] { return mNowMs; }, [] { return kNow; });
    }

    std::unique_ptr<RemoteSession> NewSession(const char* address = kAddress) {
        // "test" is the client name that appears in the session's log lines, as the tunnel test
        // checks.
        return std::make_unique<RemoteSession>(*mServices, address, "test");
    }

    // The replies to request, and whether the connection stays.
    static std::vector<ryMessage> Ask(RemoteSession& session, const ryMessage& request,
                                      bool* stays = nullptr) {
        CollectingSink out;
        // Handle returns whether the connection is kept after this request; replies are collected
        // in order.
        bool kept = session.Handle(request, out);
        if (stays)
            *stays = kept;
        return out.replies;
    }

    // One reply is expected; its copy, or an empty message.
    static ryMessage AskOne(RemoteSession& session, const ryMessage& request) {
        std::vector<ryMessage> replies = Ask(session, request);
        // EXPECT rather than ASSERT, so a wrong reply count is reported while the test goes on.
        EXPECT_EQ(1u, replies.size()) << request.ToText().GetText();
        // An empty message makes the caller's field checks fail visibly instead of reading past
        // the end.
        return replies.empty() ? ryMessage() : replies.front();
    }

    // Only WriteConfig, ConfigPath and PutFile are used; no server process runs in these tests.
    RemoteServerProcess mPeer; // its configuration and folders only
    RemoteServerConfig mConfig;
    // Starts above zero, and tests only add to it, so each step's offset is relative.
    int64_t mNowMs = 1000000;
    std::unique_ptr<RemoteServices> mServices;
};

TEST_F(RemoteSessionTest, LoginIsGrantedOnlyForTheRightPassword) {
    struct Case {
        const char* user;
        const char* password;
        bool granted;
        // "J" or "N". The installations field is the number of installations the user sees, as
        // text.
        const char* isadmin;
        const char* installations;
    } cases[] = {
        {"support", RemoteServerProcess::kSupportPassword, true, "J", "3"},
        {"gast", RemoteServerProcess::kGastPassword, true, "N", "1"},
        {"support", "wrong", false, "N", "0"},
        {"gast", RemoteServerProcess::kSupportPassword, false, "N", "0"},
        {"Support", RemoteServerProcess::kSupportPassword, false, "N", "0"},
        {"nobody", "x", false, "N", "0"},
        {"", "", false, "N", "0"},
    };
    // Collects every granted key to show that no two logins get the same one.
    std::set<std::string> keys;
    for (const Case& c : cases) {
        auto session = NewSession();
        ryMessage reply = AskOne(*session, LoginRequest(c.user, c.password));
        std::string where = std::string(c.user) + " / " + c.password;
        EXPECT_STREQ("login", reply.GetName().GetText()) << where;
        // Wrong passwords, a user-name case mismatch, unknown users and empty fields are all just
        // "denied".
        EXPECT_STREQ(c.granted ? "granted" : "denied", reply.GetField("access").GetText()) << where;
        EXPECT_STREQ(c.isadmin, reply.GetField("isadmin").GetText()) << where;
        EXPECT_STREQ(c.installations, reply.GetField("installations").GetText()) << where;
        EXPECT_EQ(c.granted, session->IsLoggedIn()) << where;
        // A granted login reports the session's login id; a denied one must not carry a nonzero
        // id.
        EXPECT_EQ(c.granted ? session->GetLoginId() : 0, reply.GetField("loginid").ToInt());
        const ryString& key = reply.GetField("key");
        if (!c.granted) {
            EXPECT_TRUE(key.IsEmpty()) << where;
            continue;
        }
        EXPECT_GT(session->GetLoginId(), 0) << where;
        // 44 Base64 characters encode 32 bytes: 32 bytes make 11 groups of three, the last short
        // by one, and each group becomes 4 characters.
        EXPECT_EQ(44, key.GetLength()) << where;
        ryString bytes;
        EXPECT_EQ(32, bytes.DecodeBase64(key.GetText())) << where;
        // insert's second member is false for a duplicate.
        EXPECT_TRUE(keys.insert(key.GetText()).second) << "every login gets its own key";
    }
}

// The lists are parallel: position i of every field describes the same installation. Empty items
// keep their place, so "2.62.8\b2.61.0\b" means installation 1003 has no version.
TEST_F(RemoteSessionTest, InstallationListsAreParallelAndJoinedByBackspace) {
    // Installation 1001's state is derived from the fixed clock as kNow minus kSeenAgo; 1002's is
    // a fixed time.
    const std::string seen = std::to_string(kNow - RemoteServerProcess::kSeenAgo);
    const std::string at = std::to_string(RemoteServerProcess::kSeenAt);
    struct Case {
        const char* user;
        const char* password;
        const char* field;
        std::string items;
    } cases[] = {
        {"support", RemoteServerProcess::kSupportPassword, "ids", "1001\b1002\b1003"},
        {"support", RemoteServerProcess::kSupportPassword, "descs", "Nord\bSued\bWest"},
        {"support", RemoteServerProcess::kSupportPassword, "versions", "2.62.8\b2.61.0\b"},
        {"support", RemoteServerProcess::kSupportPassword, "states", seen + "\b" + at + "\b"},
        {"support", RemoteServerProcess::kSupportPassword, "ips", "127.0.0.2\b127.0.0.3\b"},
        {"support", RemoteServerProcess::kSupportPassword, "ports", "2004\b2005\b0"},
        {"support", RemoteServerProcess::kSupportPassword, "keys", "key-nord\bkey-sued\b"},
        {"support", RemoteServerProcess::kSupportPassword, "masters", "127.0.0.1\b127.0.0.4\b"},
        {"support", RemoteServerProcess::kSupportPassword, "masterports", "1799\b1800\b0"},
        {"support", RemoteServerProcess::kSupportPassword, "ssls", "K\bZ\b"},
        {"support", RemoteServerProcess::kSupportPassword, "conns", "2\b0\b0"},
        {"gast", RemoteServerProcess::kGastPassword, "ids", "1002"},
        {"gast", RemoteServerProcess::kGastPassword, "states", at},
        {"gast", RemoteServerProcess::kGastPassword, "keys", "key-sued"},
    };
    for (const Case& c : cases) {
        auto session = NewSession();
        // Both the login reply and the getinstallations reply carry the same lists.
        ryMessage login = AskOne(*session, LoginRequest(c.user, c.password));
        ryMessage list = AskOne(*session, Request("getinstallations", {}));
        EXPECT_STREQ("getinstallations", list.GetName().GetText());
        EXPECT_EQ(c.items, list.GetField(c.field).GetText()) << c.user << " " << c.field;
        EXPECT_EQ(c.items, login.GetField(c.field).GetText()) << c.user << " " << c.field;
    }
}

TEST_F(RemoteSessionTest, TextsFromTheUtf8FileTravelInLatin1) {
    {
        std::ofstream file(mPeer.ConfigPath(), std::ios::app);
        // The configuration file is UTF-8: the user section's name and the new description contain
        // non-ASCII characters.
        file << "[User.j\xc3\xbcrgen]\nAdmin = J\nPasswordHash = "
             << CredentialHash::Create("pw", 1000).GetText() << "\n"
             << "[Installation.1004]\nDesc = B\xc3\xa4"
                "ckerei S\xc3\xbc"
                "d \xe2\x82\xac\n";
    }
    RemoteServerConfig config;
    config.Load(mPeer.ConfigPath().c_str());
    RemoteServices services(
        config, [this] { return mNowMs; }, [] { return kNow; });
    RemoteSession session(services, kAddress, "test");
    // The user name is sent as Latin-1 and must match the section name read as UTF-8.
    ryMessage login = AskOne(session, LoginRequest("j\xfcrgen", "pw"));
    EXPECT_STREQ("granted", login.GetField("access").GetText());
    // The euro sign has no Latin-1 byte.
    EXPECT_STREQ("Nord\bSued\bWest\bB\xe4"
                 "ckerei S\xfc"
                 "d ?",
                 login.GetField("descs").GetText());
    // The logins list gives the user name, again in Latin-1.
    EXPECT_STREQ("j\xfcrgen",
                 AskOne(session, Request("getlogins", {})).GetField("descs").GetText());
}

TEST_F(RemoteSessionTest, WithoutAGrantedLoginOnlyInitAndLoginAreServed) {
    // The file exists, so refusals come from the missing login, not from a missing file.
    mPeer.PutFile("RemoteAdmin", "#!/bin/sh\n");
    struct Case {
        ryMessage request;
        const char* text; // expected start of the error text; null: no reply
        bool stays;
    } cases[] = {
        {Request("init", {{"hostname", "desk"}, {"installid", "7"}}), nullptr, true},
        {Request("getinstallations", {}), "Bitte zuerst anmelden!", true},
        {Request("getlogins", {}), "Bitte zuerst anmelden!", true},
        {Request("file", {{"name", "RemoteAdmin"}, {"keepalive", "1"}}), "Bitte zuerst", true},
        {Request("file", {{"name", "RemoteAdmin"}}), "Bitte zuerst", false},
        {Request("startvpn", {{"instid", "1001"}}), "Bitte zuerst anmelden!", true},
        {Request("startloginvpn", {{"loginid", "1"}}), "Bitte zuerst anmelden!", true},
        // The connection checks a tunnel and relays; a session asked directly only refuses.
        {Request("ssltunnel", {{"ssldata", "1001"}, {"key", "key-nord"}}),
         "Tunnel auf dieser Verbindung nicht m\xf6glich", true},
        {Request("GetLogins", {}), "Unbekannte Anfrage: GetLogins", true},
        {Request("", {}), "Unbekannte Anfrage: ", true},
        {Request("\x01\x7f", {}), "Unbekannte Anfrage: ??", true},
    };
    // ssltunnel counts as a known request even though Handle refuses it.
    EXPECT_TRUE(RemoteSession::IsKnown(Request("ssltunnel", {})));
    // The same cases run on a fresh session and on one whose login was denied: a denied login must
    // unlock nothing.
    for (bool afterDeniedLogin : {false, true}) {
        auto session = NewSession();
        if (afterDeniedLogin)
            Ask(*session, LoginRequest("gast", "wrong"));
        for (const Case& c : cases) {
            std::string where = c.request.ToText().GetText();
            bool stays = false;
            std::vector<ryMessage> replies = Ask(*session, c.request, &stays);
            EXPECT_EQ(c.stays, stays) << where;
            // ASSERT, because the checks below index replies[0].
            ASSERT_EQ(c.text ? 1u : 0u, replies.size()) << where;
            if (!c.text)
                continue;
            EXPECT_STREQ("error", replies[0].GetName().GetText()) << where;
            // Find returns 0 only when the text starts with the expected prefix, so the cases may
            // give only the start of it.
            EXPECT_EQ(0, replies[0].GetField("text").Find(c.text)) << where;
            // A download client that reads only these fields must not take it for a current copy.
            if (c.request.IsNamed("file")) {
                EXPECT_STREQ("1", replies[0].GetField("notfound").GetText()) << where;
                EXPECT_STREQ("0", replies[0].GetField("blocks").GetText()) << where;
            }
        }
    }
}

TEST_F(RemoteSessionTest, RemoteAdminIsServedOnlyToAnAdministrator) {
    const std::string program = "#!/bin/sh\necho remote admin\n";
    mPeer.PutFile("RemoteAdmin", program);
    auto admin = NewSession();
    Ask(*admin, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    bool stays = false;
    std::vector<ryMessage> replies =
        Ask(*admin, Request("file", {{"name", "RemoteAdmin"}, {"keepalive", "1"}}), &stays);
    EXPECT_TRUE(stays);
    // The file fits in one block: the first reply says one block and gives the size, the second
    // carries the content in Base64.
    ASSERT_EQ(2u, replies.size());
    EXPECT_STREQ("1", replies[0].GetField("blocks").GetText());
    EXPECT_EQ(program.size(), size_t(replies[0].GetField("size").ToInt()));
    ryString content;
    content.DecodeBase64(replies[1].GetField("block").GetText());
    EXPECT_EQ(program, content.GetText());
}

TEST_F(RemoteSessionTest, LoginsListAndDownloadsAreRefusedToOtherUsers) {
    mPeer.PutFile("RemoteAdmin", "#!/bin/sh\n");
    // A connected client that sent init, so the logins list the guest is refused would not be
    // empty.
    auto shop = NewSession("127.0.0.7");
    Ask(*shop, Request("init", {{"hostname", "pc1"}, {"installid", "1002"}}));
    auto guest = NewSession();
    Ask(*guest, LoginRequest("gast", RemoteServerProcess::kGastPassword));
    ASSERT_TRUE(guest->IsLoggedIn());
    struct Case {
        ryMessage request;
        bool stays;
    } cases[] = {
        {Request("getlogins", {}), true},
        {Request("file", {{"name", "RemoteAdmin"}, {"keepalive", "1"}}), true},
        {Request("file", {{"name", "RemoteAdmin"}}), false},
    };
    for (const Case& c : cases) {
        std::string where = c.request.ToText().GetText();
        bool stays = false;
        std::vector<ryMessage> replies = Ask(*guest, c.request, &stays);
        EXPECT_EQ(c.stays, stays) << where;
        ASSERT_EQ(1u, replies.size()) << where;
        EXPECT_STREQ("error", replies[0].GetName().GetText()) << where;
        // Administrator-only requests get this error and none of the data fields checked below.
        EXPECT_STREQ("Nur f\xfcr Administratoren!", replies[0].GetField("text").GetText()) << where;
        EXPECT_TRUE(replies[0].GetField("ids").IsEmpty()) << where;
        EXPECT_TRUE(replies[0].GetField("block").IsEmpty()) << where;
        // As for an unauthenticated client, a refused file request reads as not found with no
        // blocks.
        if (c.request.IsNamed("file")) {
            EXPECT_STREQ("1", replies[0].GetField("notfound").GetText()) << where;
            EXPECT_STREQ("0", replies[0].GetField("blocks").GetText()) << where;
        }
    }
    // The guest still gets what it may see.
    EXPECT_STREQ("1002", AskOne(*guest, Request("getinstallations", {})).GetField("ids").GetText());
}

TEST_F(RemoteSessionTest, FailuresLockTheUserEvenForTheRightPassword) {
    auto session = NewSession();
    // Three wrong passwords for support from the default address lock that user at this address.
    for (const char* wrong : {"a", "b", "c"})
        EXPECT_STREQ("denied",
                     AskOne(*session, LoginRequest("support", wrong)).GetField("access").GetText());
    // A refusal for the lock says so, and for how long: the client can tell the user.
    struct Step {
        // Added to mNowMs before the step's login, so the offsets add up: 599000 ms, then 1000 ms
        // more.
        int64_t advanceMs;
        const char* user;
        const char* password;
        const char* access;
        const char* reason;
        const char* seconds;
    } steps[] = {
        {0, "support", RemoteServerProcess::kSupportPassword, "denied", "locked", "600"},
        {0, "gast", RemoteServerProcess::kGastPassword, "granted", "", ""},
        {0, "gast", "wrong", "denied", "", ""},
        {599000, "support", RemoteServerProcess::kSupportPassword, "denied", "locked", "1"},
        {1000, "support", RemoteServerProcess::kSupportPassword, "granted", "", ""},
    };
    for (const Step& step : steps) {
        mNowMs += step.advanceMs;
        // A new session each step shows the lock is kept in the shared services, not in the
        // session.
        ryMessage reply = AskOne(*NewSession(), LoginRequest(step.user, step.password));
        SCOPED_TRACE(std::string(step.user) + " after " + std::to_string(step.advanceMs) + " ms");
        EXPECT_STREQ(step.access, reply.GetField("access").GetText());
        EXPECT_STREQ(step.reason, reply.GetField("reason").GetText());
        EXPECT_STREQ(step.seconds, reply.GetField("locked_seconds").GetText());
    }
}

TEST_F(RemoteSessionTest, EveryCheckedLoginCostsOneHashKnownUserOrNot) {
    struct Case {
        const char* user;
        const char* password;
        // A wrong or unknown user costs the same one derivation as a right password. Only a locked
        // attempt is refused without hashing.
        int64_t hashes; // derived for the attempt; 0: refused unchecked
    } cases[] = {
        {"support", RemoteServerProcess::kSupportPassword, 1},
        {"support", "wrong", 1},
        {"nobody", "wrong", 1},
        {"", "", 1},
        {"nobody", "wrong", 1},
        {"nobody", "wrong", 1},
        {"nobody", "wrong", 0}, // its third failure from this address locked it
    };
    for (const Case& c : cases) {
        // Counts derivations across the whole process, so only the difference for one login is
        // compared.
        int64_t before = CredentialHash::GetDerivationCount();
        AskOne(*NewSession(), LoginRequest(c.user, c.password));
        EXPECT_EQ(c.hashes, CredentialHash::GetDerivationCount() - before) << c.user;
    }
}

TEST_F(RemoteSessionTest, FailuresFromOneAddressLockNobodyElsewhere) {
    for (const char* wrong : {"a", "b", "c"})
        AskOne(*NewSession("127.0.0.66"), LoginRequest("support", wrong));
    struct Case {
        const char* address;
        const char* access;
    } cases[] = {{"127.0.0.66", "denied"}, {"127.0.0.1", "granted"}};
    // The same user and password are denied at the failing address and granted at another.
    for (const Case& c : cases)
        EXPECT_STREQ(c.access,
                     AskOne(*NewSession(c.address),
                            LoginRequest("support", RemoteServerProcess::kSupportPassword))
                         .GetField("access")
                         .GetText())
            << c.address;
}

TEST_F(RemoteSessionTest, RowsThatOnlyAnInitMadeAreMarkedUnverified) {
    // The mark appended to rows made only by an init, split so the hex escape ends before the next
    // letter.
    const std::string mark = " (ungepr\xfc"
                             "ft)";
    struct Case {
        const char* installId;
        bool logsIn; // before the "init"
        // Logs in after the init.
        bool logsInAfter;
        std::string desc;
    } cases[] = {
        {"1002", false, false, "Sued" + mark},
        {"999", false, false, "pc1" + mark},
        {"1002", false, true, "gast"},
        {"1002", true, false, "gast"},
    };
    for (const Case& c : cases) {
        auto client = NewSession("127.0.0.7");
        if (c.logsIn)
            Ask(*client, LoginRequest("gast", RemoteServerProcess::kGastPassword));
        Ask(*client, Request("init", {{"hostname", "pc1"}, {"installid", c.installId}}));
        if (c.logsInAfter)
            Ask(*client, LoginRequest("gast", RemoteServerProcess::kGastPassword));
        auto admin = NewSession();
        Ask(*admin, LoginRequest("support", RemoteServerProcess::kSupportPassword));
        // The administrator's own login is always the second row.
        ryMessage logins = AskOne(*admin, Request("getlogins", {}));
        EXPECT_EQ(c.desc + "\bsupport", logins.GetField("descs").GetText())
            << c.installId << (c.logsIn ? " after a login" : "")
            << (c.logsInAfter ? " before a login" : "");
    }
}

TEST_F(RemoteSessionTest, LoginsListShowsConnectedClientsUntilTheyGo) {
    auto shop = NewSession("127.0.0.7");
    // This session sends init first and logs in afterwards, so its row shows the user name.
    auto support = NewSession("127.0.0.9");
    // Backspace and control bytes from a client would split or break every list.
    Ask(*shop, Request("init", {{"os_user", "kasse"},
                                {"os_desc", "Linux"},
                                {"hostname", "pc\bone\x01"},
                                {"installid", "1002"}}));
    // A non-numeric installid matches no installation; the row later shows the login's user name
    // instead.
    Ask(*support, Request("init", {{"hostname", "desk"}, {"installid", "x"}}));
    ryMessage login =
        AskOne(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    ryMessage logins = AskOne(*support, Request("getlogins", {}));
    EXPECT_STREQ("getlogins", logins.GetName().GetText());
    struct Case {
        const char* field;
        std::string items;
    } cases[] = {
        {"ids", std::to_string(shop->GetLoginId()) + "\b" + login.GetField("loginid").GetText()},
        {"descs", "Sued (ungepr\xfc"
                  "ft)\bsupport"},
        {"ips", "127.0.0.7\b127.0.0.9"},
        {"osusers", "kasse\bAnna Support"},
        {"osdescs", "Linux\bLinux 6.1 x86_64"},
        {"hostnames", "pc?one?\bdesk"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.items, logins.GetField(c.field).GetText()) << c.field;
    // Destroying the session is the disconnect: its row leaves the list and only support's row
    // remains.
    shop.reset();
    logins = AskOne(*support, Request("getlogins", {}));
    EXPECT_STREQ(login.GetField("loginid").GetText(), logins.GetField("ids").GetText());
    EXPECT_STREQ("desk", logins.GetField("hostnames").GetText());
}

// Collects the lines a session logs.
class CapturedLog : public ryLog {
public:
    // All mask bits set, so every log level is captured.
    CapturedLog() { SetMask(0xFFFFFFFF); }
    std::string text;

protected:
    // Lines are joined with newlines so tests can search the whole text.
    void WriteLog(const char* line, int32_t) override { text.append(line).append("\n"); }
};

// Base64 of 32 bytes: installation 1004's Key.
const char* const kOstKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
// The refusal text for a wrong key, a bad ssldata or an installation that offers no tunnels.
const char* const kTunnelRefused = "Tunnel nicht erlaubt";
// Sent instead of the refusal while the address is locked after failed keys.
const char* const kTunnelLocked = "Zu viele Fehlversuche, bitte sp\xe4"
                                  "ter erneut versuchen";

// The test configuration with installation 1004 offering tunnels, and tunnels to logins.
class RemoteSessionTunnelTest : public RemoteSessionTest {
protected:
    // Installation 1004 offers two targets with its configured key; LoginTunnel allows one target
    // for tunnels to a login's desktop.
    void SetUp() override {
        LoadConfig(std::string("[Installation.1004]\nDesc = Ost\nIp = 127.0.0.5\nPort = 2004\n"
                               "Key = ") +
                   kOstKey +
                   "\nSsl = K\nTargets = localhost:22=127.0.0.1:22022, 127.0.0.1:1799\n"
                   "[LoginTunnel]\nTargets = localhost:5910=127.0.0.1:25910\n");
    }

    // What one CheckTunnel call produced: whether it was allowed, the mapped host and port, the
    // replies and the captured log.
    struct Outcome {
        bool allowed = false;
        std::string host;
        int port = 0;
        std::vector<ryMessage> replies;
        std::string log;
    };

    // Each call uses a new session from the given address, so refusals count toward that address's
    // tunnel lockout in the shared services.
    Outcome Tunnel(const std::string& sslData, const std::string& key, const char* server,
                   const char* port, const char* address = kAddress) {
        auto session = NewSession(address);
        CapturedLog log;
        // The log is attached only for this call.
        session->SetLog(&log);
        CollectingSink out;
        ryString host;
        Outcome outcome;
        // Allowed requests fill host and port and send no reply; refusals send one error reply
        // instead.
        outcome.allowed = session->CheckTunnel(Request("ssltunnel", {{"ssldata", sslData.c_str()},
                                                                     {"key", key.c_str()},
                                                                     {"remotesrv", server},
                                                                     {"remoteport", port}}),
                                               out, host, outcome.port);
        outcome.host = host.GetText();
        outcome.replies = out.replies;
        outcome.log = log.text;
        return outcome;
    }

    // A session logged in as gast: its login id is in the logins list while it lives.
    std::unique_ptr<RemoteSession> LoggedIn() {
        // The guest login's id makes it a target for login tunnels while the session lives.
        auto session = NewSession();
        Ask(*session, LoginRequest("gast", RemoteServerProcess::kGastPassword));
        EXPECT_TRUE(session->IsLoggedIn());
        return session;
    }

    // An ssldata of "L" plus the decimal login id names that login's desktop.
    static std::string LoginData(const RemoteSession& session) {
        return "L" + std::to_string(session.GetLoginId());
    }
};

TEST_F(RemoteSessionTunnelTest, TunnelsOpenOnlyForTheRightKeyToAListedTarget) {
    // Grants are shared through the services, so keys issued here are seen by every session's
    // CheckTunnel.
    TunnelGrants& grants = mServices->GetTunnelGrants();
    grants.Issue("1004", "issued-for-1004");
    grants.Issue("1003", "issued-for-1003");
    auto granted = LoggedIn();
    auto ungranted = LoggedIn();
    // Only this login gets a key; the other login has none, though it exists.
    const std::string login = LoginData(*granted);
    grants.Issue(login.c_str(), "login-secret-key");
    // A grant for a login id that no session has.
    grants.Issue("L99999", "key-of-no-login");
    const std::string ost = kOstKey;
    struct Case {
        std::string sslData;
        std::string key;
        const char* server;
        const char* port;
        // Null means refused, with the error expected in the reply.
        const char* host; // null: refused
        int mappedPort;
        std::string error;
    } cases[] = {
        {"1004", ost, "localhost", "22", "127.0.0.1", 22022, ""},
        {"1004", ost, "LOCALHOST", "22", "127.0.0.1", 22022, ""},
        {"1004", ost, "127.0.0.1", "1799", "127.0.0.1", 1799, ""},
        {"1004", "issued-for-1004", "localhost", "22", "127.0.0.1", 22022, ""},
        {login, "login-secret-key", "localhost", "5910", "127.0.0.1", 25910, ""},
        // Keys: another's, none, one byte more or less, the login's for the installation.
        {"1004", "issued-for-1003", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004", "falscher-Schluessel", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004", "", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004", ost + "x", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004", ost.substr(0, ost.size() - 1), "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004", "login-secret-key", "localhost", "22", nullptr, 0, kTunnelRefused},
        {login, ost, "localhost", "5910", nullptr, 0, kTunnelRefused},
        {login, "issued-for-1004", "localhost", "5910", nullptr, 0, kTunnelRefused},
        {LoginData(*ungranted), "login-secret-key", "localhost", "5910", nullptr, 0,
         kTunnelRefused},
        {"L99999", "key-of-no-login", "localhost", "5910", nullptr, 0, kTunnelRefused},
        // Installations without Targets, and unknown ones, offer no tunnels.
        {"1001", "key-nord", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1003", "issued-for-1003", "localhost", "22", nullptr, 0, kTunnelRefused},
        {"9999", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        // Targets outside the tables, the mapped side included.
        {"1004", ost, "localhost", "23", nullptr, 0, "Ziel nicht erlaubt: localhost:23"},
        {"1004", ost, "127.0.0.1", "22022", nullptr, 0, "Ziel nicht erlaubt: 127.0.0.1:22022"},
        {"1004", ost, "localhost", "5910", nullptr, 0, "Ziel nicht erlaubt: localhost:5910"},
        {"1004", ost, "localhost:22", "", nullptr, 0, "Ziel nicht erlaubt: localhost:22:"},
        {"1004", ost, "", "", nullptr, 0, "Ziel nicht erlaubt: :"},
        {login, "login-secret-key", "localhost", "22", nullptr, 0,
         "Ziel nicht erlaubt: localhost:22"},
        // Malformed ssldata.
        {"", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"x", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"L", "login-secret-key", "localhost", "5910", nullptr, 0, kTunnelRefused},
        {login + "x", "login-secret-key", "localhost", "5910", nullptr, 0, kTunnelRefused},
        {"l" + login.substr(1), "login-secret-key", "localhost", "5910", nullptr, 0,
         kTunnelRefused},
        {"-5", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"01004", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"1004 ", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"+1004", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
        {"99999999999", ost, "localhost", "22", nullptr, 0, kTunnelRefused},
    };
    // Gives each case the address 127.0.1.N, so the refused cases never reach the three failures
    // that lock an address.
    int address = 0;
    for (const Case& c : cases) {
        // Each from an address of its own, so that the lockout stays out of the way.
        std::string from = "127.0.1." + std::to_string(++address);
        std::string where = c.sslData + " " + c.server + ":" + c.port + " key " + c.key;
        Outcome outcome = Tunnel(c.sslData, c.key, c.server, c.port, from.c_str());
        EXPECT_EQ(c.host != nullptr, outcome.allowed) << where;
        if (c.host) {
            EXPECT_EQ(c.host, outcome.host) << where;
            EXPECT_EQ(c.mappedPort, outcome.port) << where;
            EXPECT_TRUE(outcome.replies.empty()) << where;
            continue;
        }
        ASSERT_EQ(1u, outcome.replies.size()) << where;
        EXPECT_STREQ("error", outcome.replies[0].GetName().GetText()) << where;
        // The refusal is given in both the error and the text field.
        EXPECT_EQ(c.error, outcome.replies[0].GetField("error").GetText()) << where;
        EXPECT_EQ(c.error, outcome.replies[0].GetField("text").GetText()) << where;
        // The log names the client, the ssldata and the target, never the key.
        std::string target = std::string(c.server) + ":" + c.port;
        // Names the client by the name "test" given in NewSession.
        EXPECT_NE(std::string::npos, outcome.log.find("test")) << outcome.log;
        EXPECT_NE(std::string::npos, outcome.log.find("'" + c.sslData + "'")) << outcome.log;
        EXPECT_NE(std::string::npos, outcome.log.find("'" + target + "'")) << outcome.log;
        // Only keys of at least 8 characters are checked, since a shorter text could occur in the
        // log by chance.
        if (c.key.size() >= 8) {
            EXPECT_EQ(std::string::npos, outcome.log.find(c.key.substr(0, 8))) << outcome.log;
        }
    }
    // The reply sent once a tunnel is accepted.
    EXPECT_STREQ("ok", RemoteSession::TunnelAnswer().GetField("status").GetText());
    EXPECT_TRUE(RemoteSession::TunnelAnswer().IsNamed("ssltunnel"));
}

TEST_F(RemoteSessionTunnelTest, StartVpnNamesTheTunnelServerAndAKeyThatOpensIt) {
    auto support = NewSession();
    Ask(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    auto gast = LoggedIn();
    struct Case {
        RemoteSession* session;
        const char* instId;
        const char* sslRequest;
        const char* ssl; // null: refused
    } cases[] = {
        {support.get(), "1004", "0", "0"},
        {support.get(), "1004", "1", "1"},
        // Installations without tunnels, unknown ones, and ones the user does not see.
        {support.get(), "1001", "1", nullptr},
        {support.get(), "9999", "0", nullptr},
        {support.get(), "x", "0", nullptr},
        {gast.get(), "1004", "0", nullptr},
    };
    for (const Case& c : cases) {
        std::string where = std::string(c.instId) + " ssl_request " + c.sslRequest;
        ryMessage reply = AskOne(*c.session, Request("startvpn", {{"instid", c.instId},
                                                                  {"ssl_request", c.sslRequest},
                                                                  {"use_ssl", "J"}}));
        if (!c.ssl) {
            EXPECT_STREQ("error", reply.GetName().GetText()) << where;
            EXPECT_STREQ("Keine Tunnel zu dieser Installation", reply.GetField("text").GetText());
            continue;
        }
        EXPECT_STREQ("startvpn", reply.GetName().GetText()) << where;
        EXPECT_STREQ(c.ssl, reply.GetField("ssl_response").GetText()) << where;
        // The port of installation 1004's tunnel server.
        EXPECT_STREQ("2004", reply.GetField("port").GetText()) << where;
        // Reliable UDP: the installation's key; TLS: a key issued for this server's tunnels.
        std::string key = reply.GetField("key").GetText();
        EXPECT_EQ(std::string(c.ssl) == "0", key == kOstKey) << where;
        // Either key must open the tunnel, from an address no case has used yet.
        EXPECT_TRUE(Tunnel("1004", key, "localhost", "22", "127.0.3.1").allowed) << where;
    }
    // A startvpn without a login is refused.
    EXPECT_STREQ(
        "error",
        AskOne(*NewSession(), Request("startvpn", {{"instid", "1004"}})).GetName().GetText())
        << "not logged in";
}

TEST_F(RemoteSessionTunnelTest, AdministratorsGetTheKeyOfTheRemoteAdministrationTunnel) {
    // Replaces the configuration from SetUp, so installation 1004 and LoginTunnel are gone for
    // this test.
    LoadConfig(std::string("[AdminTunnel]\nKey = ") + kOstKey +
               "\nTargets = localhost:5432=127.0.0.1:25432\n");
    auto support = NewSession();
    ryMessage admin =
        AskOne(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    // An administrator's login key is the AdminTunnel Key.
    EXPECT_STREQ(kOstKey, admin.GetField("key").GetText());
    auto gast = NewSession();
    ryMessage other = AskOne(*gast, LoginRequest("gast", RemoteServerProcess::kGastPassword));
    // A guest gets a newly made 44-character key instead.
    EXPECT_EQ(44, other.GetField("key").GetLength());
    EXPECT_STRNE(kOstKey, other.GetField("key").GetText());
}

TEST_F(RemoteSessionTunnelTest, StartLoginVpnIssuesTheClientsKeyForTheLoginsDesktop) {
    auto support = NewSession();
    Ask(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    auto gast = LoggedIn();
    const std::string gastId = std::to_string(gast->GetLoginId());
    // A Base64 key of 32 bytes chosen by the client.
    const std::string key = "S2V5T2ZUaGVDbGllbnRXaXRoMzJCeXRlc0xvbmdYWFg=";
    struct Case {
        RemoteSession* session;
        std::string loginId;
        std::string key;
        const char* error; // null: granted
    } cases[] = {
        {support.get(), gastId, key, nullptr},
        {gast.get(), gastId, key, "Nur f\xfcr Administratoren!"},
        {support.get(), "99999", key, "Kein Tunnel zu dieser Anmeldung"},
        {support.get(), gastId, "kurz", "Kein Tunnel zu dieser Anmeldung"},
        {support.get(), gastId, key.substr(0, 20) + " " + key.substr(21),
         "Kein Tunnel zu dieser Anmeldung"},
    };
    for (const Case& c : cases) {
        std::string where = c.loginId + " key " + c.key;
        ryMessage reply = AskOne(
            *c.session,
            Request("startloginvpn",
                    {{"loginid", c.loginId.c_str()}, {"key", c.key.c_str()}, {"use_ssl", "J"}}));
        if (c.error) {
            EXPECT_STREQ("error", reply.GetName().GetText()) << where;
            EXPECT_STREQ(c.error, reply.GetField("text").GetText()) << where;
            continue;
        }
        EXPECT_STREQ("startloginvpn", reply.GetName().GetText()) << where;
        EXPECT_STREQ("1", reply.GetField("ssl_response").GetText()) << where;
        // The client's own key is sent back and becomes the grant for the login's desktop.
        EXPECT_EQ(c.key, reply.GetField("key").GetText()) << where;
    }
    // The key opens the login's desktop, and nothing else.
    EXPECT_TRUE(Tunnel("L" + gastId, key, "localhost", "5910", "127.0.3.2").allowed);
    // The desktop key was issued for "L" plus the guest's id only, so it does not open
    // installation 1004.
    EXPECT_FALSE(Tunnel("1004", key, "localhost", "22", "127.0.3.3").allowed);
}

TEST_F(RemoteSessionTunnelTest, IssuedKeysExpireAndEndWithTheirLogin) {
    auto staying = LoggedIn();
    auto leaving = LoggedIn();
    const std::string stayingData = LoginData(*staying);
    const std::string leavingData = LoginData(*leaving);
    TunnelGrants& grants = mServices->GetTunnelGrants();
    grants.Issue("1004", "issued-for-1004");
    grants.Issue(stayingData.c_str(), "staying-key");
    grants.Issue(leavingData.c_str(), "leaving-key");
    // Destroying the session is a logout and revokes the grants for its "L" ssldata.
    leaving.reset();
    // Its keys go with the login, not only its entry in the logins list.
    EXPECT_FALSE(grants.Check(leavingData.c_str(), "leaving-key"));
    struct Step {
        int64_t advanceMs;
        std::string sslData;
        std::string key;
        const char* port;
        bool allowed;
    } steps[] = {
        {0, leavingData, "leaving-key", "5910", false},
        {TunnelGrants::kLifetimeSeconds * 1000 - 1, stayingData, "staying-key", "5910", true},
        {0, "1004", "issued-for-1004", "22", true},
        {1, stayingData, "staying-key", "5910", false},
        {0, "1004", "issued-for-1004", "22", false},
        // The configured Key does not expire.
        {0, "1004", kOstKey, "22", true},
    };
    int address = 0;
    for (const Step& step : steps) {
        // The offsets add up, so the last steps run at exactly kLifetimeSeconds after the issue.
        mNowMs += step.advanceMs;
        std::string from = "127.0.2." + std::to_string(++address);
        EXPECT_EQ(step.allowed,
                  Tunnel(step.sslData, step.key, "localhost", step.port, from.c_str()).allowed)
            << step.sslData << " after " << step.advanceMs << " ms";
    }
}

// The keys a login was given, to an installation (startvpn over TLS) or to another login's
// desktop (startloginvpn), end when it logs out; the same keys given to a login that stays keep
// working.
TEST_F(RemoteSessionTunnelTest, KeysIssuedToALoginEndWhenItLogsOut) {
    // Two administrators get the same kinds of keys; only the one that leaves loses them.
    auto leaving = NewSession();
    auto staying = NewSession();
    for (RemoteSession* admin : {leaving.get(), staying.get()})
        Ask(*admin, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    auto gast = LoggedIn();
    const std::string desktop = LoginData(*gast);
    const std::string chosenKey = "S2V5T2ZUaGVDbGllbnRXaXRoMzJCeXRlc0xvbmdYWFg=";
    // What each admin is given; the desktop key is the one both chose.
    auto issue = [&](RemoteSession& admin) {
        // ssl_request 1 makes startvpn issue a key for TLS tunnels, tied to the asking login.
        ryMessage vpn =
            AskOne(admin, Request("startvpn",
                                  {{"instid", "1004"}, {"ssl_request", "1"}, {"use_ssl", "J"}}));
        // substr(1) drops the "L": startloginvpn takes the bare login id.
        ryMessage desk =
            AskOne(admin, Request("startloginvpn", {{"loginid", desktop.substr(1).c_str()},
                                                    {"key", chosenKey.c_str()},
                                                    {"use_ssl", "J"}}));
        EXPECT_STREQ("startloginvpn", desk.GetName().GetText());
        // The issued installation key is returned; the desktop key is the same chosenKey for both
        // administrators.
        return std::string(vpn.GetField("key").GetText());
    };
    const std::string leavingKey = issue(*leaving);
    const std::string stayingKey = issue(*staying);
    ASSERT_EQ(44u, leavingKey.size());
    // Each login gets its own installation key.
    ASSERT_NE(leavingKey, stayingKey);
    leaving.reset();
    struct Case {
        std::string sslData;
        std::string key;
        const char* port;
        bool allowed;
    } cases[] = {
        {"1004", leavingKey, "22", false},
        {"1004", stayingKey, "22", true},
        {desktop, chosenKey, "5910", true},
    };
    int address = 0;
    for (const Case& c : cases) {
        std::string from = "127.0.4." + std::to_string(++address);
        EXPECT_EQ(c.allowed, Tunnel(c.sslData, c.key, "localhost", c.port, from.c_str()).allowed)
            << c.sslData << " key " << c.key;
    }
    // Once the other administrator leaves too, the desktop key is gone.
    staying.reset();
    // With both grants of chosenKey revoked, the desktop tunnel is refused.
    EXPECT_FALSE(Tunnel(desktop, chosenKey, "localhost", "5910", "127.0.4.9").allowed);
    EXPECT_FALSE(Tunnel("1004", stayingKey, "localhost", "22", "127.0.4.10").allowed);
}

TEST_F(RemoteSessionTunnelTest, WrongKeysLockTheAddressForAnyKey) {
    // Refused targets with the right key are no guesses.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Tunnel("1004", kOstKey, "localhost", "23", "127.0.0.66").allowed);
    // The configuration allows three failures.
    for (const char* wrong : {"falsch-1", "falsch-2", "falsch-3"})
        EXPECT_STREQ(kTunnelRefused, Tunnel("1004", wrong, "localhost", "22", "127.0.0.66")
                                         .replies.at(0)
                                         .GetField("error")
                                         .GetText());
    struct Step {
        int64_t advanceMs;
        const char* address;
        bool allowed;
    } steps[] = {
        {0, "127.0.0.66", false},
        {0, "127.0.0.67", true},
        {599000, "127.0.0.66", false},
        {1000, "127.0.0.66", true},
    };
    for (const Step& step : steps) {
        mNowMs += step.advanceMs;
        Outcome outcome = Tunnel("1004", kOstKey, "localhost", "22", step.address);
        EXPECT_EQ(step.allowed, outcome.allowed) << step.address << " after " << step.advanceMs;
        if (!step.allowed) {
            // While locked, the reply gives the lockout text instead of the plain refusal.
            EXPECT_STREQ(kTunnelLocked, outcome.replies.at(0).GetField("error").GetText());
        }
    }
    // The tunnel lockout leaves the password check alone.
    EXPECT_STREQ("granted", AskOne(*NewSession("127.0.0.66"),
                                   LoginRequest("gast", RemoteServerProcess::kGastPassword))
                                .GetField("access")
                                .GetText());
}

TEST(TunnelGrants, KeepsTheNewestKeysEachForItsSslDataOnly) {
    int64_t nowMs = 0;
    // Holds at most 3 grants, each valid for 60 s, on a clock the test moves by hand.
    TunnelGrants grants([&nowMs] { return nowMs; }, 3, 60);
    grants.Issue("1", "key-a");
    grants.Issue("2", "key-b");
    grants.Issue("3", "key-c");
    // The same pair again takes no second slot and lives anew.
    nowMs += 30000;
    // Re-issuing the same pair refreshes its time instead of adding a second grant.
    grants.Issue("1", "key-a");
    // At 30 s, "2" and "3" date from 0 s and "1" from 30 s, so "2" is the oldest.
    EXPECT_EQ(3, grants.GetCount());
    // A fourth pushes out the oldest: "2".
    grants.Issue("4", "key-d");
    // A pair with an empty sslData or an empty key is never valid, and the count stays 3.
    grants.Issue("", "key-e");
    grants.Issue("5", "");
    struct Case {
        const char* sslData;
        const char* key;
        bool valid;
    } cases[] = {
        {"1", "key-a", true}, {"2", "key-b", false}, {"3", "key-c", true},
        {"4", "key-d", true}, {"4", "key-a", false}, {"1", "key-d", false},
        {"", "key-e", false}, {"5", "", false},      {"1", "key-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, grants.Check(c.sslData, c.key)) << c.sslData << " " << c.key;
    // "3" was issued 60 s ago; "1" and "4" 30 s ago.
    nowMs += 30000;
    // At 60 s the grant issued at 0 has expired; one issued 30 s ago has not.
    EXPECT_FALSE(grants.Check("3", "key-c"));
    EXPECT_TRUE(grants.Check("1", "key-a"));
    grants.Revoke("1");
    EXPECT_FALSE(grants.Check("1", "key-a"));
    // Expired grants are not counted: after revoking "1", only "4" remains.
    EXPECT_EQ(1, grants.GetCount());
}

TEST(TunnelGrants, KeysIssuedToALoginAreRevokedWithItOnly) {
    // The third argument of Issue is the login the grant is issued to; without it a grant belongs
    // to no login.
    TunnelGrants grants([] { return int64_t(0); }, 10, 60);
    grants.Issue("1004", "key-a", 7);
    grants.Issue("L9", "key-b", 7);
    // The same pair for another login is a grant of its own; one for no login stays too.
    grants.Issue("L9", "key-b", 8);
    grants.Issue("1004", "key-c", 8);
    grants.Issue("1004", "key-d");
    EXPECT_EQ(5, grants.GetCount());
    // Revoking for login 0 removes nothing: grants issued without a login are never revoked this
    // way.
    grants.RevokeIssuedTo(0);
    EXPECT_EQ(5, grants.GetCount());
    // Removes only login 7's grants; the same "L9" pair held by login 8 stays valid.
    grants.RevokeIssuedTo(7);
    struct Case {
        const char* sslData;
        const char* key;
        bool valid;
    } cases[] = {
        {"1004", "key-a", false},
        {"L9", "key-b", true},
        {"1004", "key-c", true},
        {"1004", "key-d", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, grants.Check(c.sslData, c.key)) << c.sslData << " " << c.key;
    grants.RevokeIssuedTo(8);
    // Only the grant without a login is left.
    EXPECT_FALSE(grants.Check("L9", "key-b"));
    EXPECT_EQ(1, grants.GetCount());
}

} // namespace

// A scripted session with known secrets: each kind of event is recorded with its fields, in
// order, and no password or key ever reaches the journal.
class RemoteSessionJournalTest : public RemoteSessionTunnelTest {
protected:
    // Adds an AdminTunnel, so the administrator's login also records a tunnel grant.
    void SetUp() override {
        LoadConfig(std::string("[Installation.1004]\nDesc = Ost\nIp = 127.0.0.5\nPort = 2004\n"
                               "Key = ") +
                   kOstKey +
                   "\nSsl = K\nTargets = localhost:22=127.0.0.1:22022\n"
                   "[LoginTunnel]\nTargets = localhost:5910=127.0.0.1:25910\n"
                   "[AdminTunnel]\nKey = " +
                   kAdminKey + "\nTargets = localhost:5432=127.0.0.1:25432\n");
    }

    // Reads every journal line into a map of fields; GetBad must be 0, so each line was readable.
    std::vector<ryJournalReader::Fields> Records() const {
        std::vector<ryJournalReader::Fields> records;
        ryJournalReader reader;
        std::string error;
        EXPECT_TRUE(reader.ReadFile(
            mConfig.journalPath.GetText(),
            [&](const ryJournalReader::Fields& record) { records.push_back(record); }, error))
            << error;
        EXPECT_EQ(0, reader.GetBad());
        return records;
    }

    // Known secrets that the script sends or configures, searched for in the journal afterwards.
    static constexpr const char* kAdminKey = "QWRtaW5UdW5uZWxLZXlXaXRoRW5vdWdoQnl0ZXM=";
    static constexpr const char* kWrongPassword = "Wr0ng-Secret-Typed";
    static constexpr const char* kWrongKey = "V3JvbmdUdW5uZWxLZXlPZjMyQnl0ZXNYWFhYWFg=";
    static constexpr const char* kClientKey = "S2V5T2ZUaGVDbGllbnRXaXRoMzJCeXRlc0xvbmdYWFg=";
};

TEST_F(RemoteSessionJournalTest, EveryEventIsRecordedWithItsFieldsAndNoSecret) {
    // The issued tunnel key is added once the script has it.
    std::vector<std::string> secrets = {RemoteServerProcess::kSupportPassword,
                                        RemoteServerProcess::kGastPassword,
                                        kOstKey,
                                        kAdminKey,
                                        kWrongPassword,
                                        kWrongKey,
                                        kClientKey};
    // A failed login from its own address opens the journal.
    Ask(*NewSession("127.0.0.7"), LoginRequest("support", kWrongPassword));
    auto support = NewSession();
    Ask(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    auto gast = LoggedIn();
    Ask(*gast, Request("getlogins", {}));
    ryMessage vpn =
        AskOne(*support, Request("startvpn", {{"instid", "1004"}, {"ssl_request", "1"}}));
    // The key issued by startvpn is a secret too.
    secrets.push_back(vpn.GetField("key").GetText());
    std::string gastId = std::to_string(gast->GetLoginId());
    // startloginvpn records the target login and the transport.
    Ask(*support, Request("startloginvpn", {{"loginid", gastId.c_str()}, {"key", kClientKey}}));
    // A refused tunnel from another address is journalled with the reason and server, not the key.
    EXPECT_FALSE(Tunnel("1004", kWrongKey, "localhost", "22", "127.0.0.8").allowed);
    // The tunnel that the issued key opens, as the connection that relays it records it.
    auto relay = NewSession("127.0.0.9");
    CollectingSink out;
    ryString host;
    int port = 0;
    // The issued key opens the tunnel for the relaying session, which then records it with
    // TunnelJournal as its connection would.
    ASSERT_TRUE(relay->CheckTunnel(Request("ssltunnel", {{"ssldata", "1004"},
                                                         {"key", vpn.GetField("key").GetText()},
                                                         {"remotesrv", "localhost"},
                                                         {"remoteport", "22"}}),
                                   out, host, port));
    // Writes to the services' journal as the relay server, with transport "tls".
    TunnelJournal tunnels(&mServices->GetJournal(), RemoteSession::kRelayServer, "tls");
    ASSERT_TRUE(tunnels.Opened(relay.get(), relay->GetTunnelContext()));
    TunnelMeter meter;
    // The first value is recorded as bytes from the target (300) and the second as bytes to it
    // (4000).
    meter.SetMoved(300, 4000);
    tunnels.Closed(relay.get(), meter, "closed");
    // Ends the guest login, which records a logout with "connection closed".
    gast.reset();

    const std::string gastLogin = gastId;
    // Support's session stays alive, so no logout is recorded for it.
    const std::string supportLogin = std::to_string(support->GetLoginId());
    // event: the fields it must hold, with their values ("*": any, but present).
    const std::vector<std::pair<std::string, ryJournalReader::Fields>> expected = {
        {"login",
         {{"user", "support"},
          {"source", "127.0.0.7"},
          {"result", "denied"},
          {"reason", "wrong password"}}},
        {"login",
         {{"user", "support"},
          {"source", kAddress},
          {"result", "granted"},
          {"admin", "true"},
          {"login", supportLogin}}},
        {"tunnel_grant", {{"user", "support"}, {"kind", "admin"}, {"transport", "udp"}}},
        {"login", {{"user", "gast"}, {"result", "granted"}, {"admin", "false"}}},
        {"refused", {{"user", "gast"}, {"request", "getlogins"}, {"reason", "no administrator"}}},
        {"tunnel_grant",
         {{"user", "support"},
          {"kind", "startvpn"},
          {"installation", "1004"},
          {"transport", "tls"},
          {"login", supportLogin}}},
        {"tunnel_grant",
         {{"user", "support"},
          {"kind", "startloginvpn"},
          {"target_login", gastLogin},
          {"transport", "tls"}}},
        {"tunnel_refused",
         {{"source", "127.0.0.8"},
          {"installation", "1004"},
          {"target", "localhost:22"},
          {"reason", "wrong key or ssldata"},
          {"server", "remote server"}}},
        {"tunnel_open",
         {{"source", "127.0.0.9"},
          {"user", "support"},
          {"installation", "1004"},
          {"target", "localhost:22"},
          {"service", "127.0.0.1:22022"},
          {"transport", "tls"}}},
        {"tunnel_close",
         {{"user", "support"},
          {"installation", "1004"},
          {"bytes_to_target", "4000"},
          {"bytes_from_target", "300"},
          {"duration_ms", "*"},
          {"end", "closed"}}},
        {"logout",
         {{"user", "gast"},
          {"login", gastLogin},
          {"duration_ms", "*"},
          {"end", "connection closed"}}},
    };
    std::vector<ryJournalReader::Fields> records = Records();
    // The counts must match exactly, so no extra or missing event passes.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ryJournalReader::Fields& record = records[i];
        EXPECT_EQ(record["event"], expected[i].first) << i;
        // Every record has a time field of 24 characters.
        EXPECT_EQ(record["time"].size(), 24u) << record["time"];
        for (const auto& field : expected[i].second) {
            ASSERT_TRUE(record.count(field.first)) << i << " lacks " << field.first;
            if (field.second != "*") {
                // "*" only requires the field to exist, for values such as durations.
                EXPECT_EQ(record[field.first], field.second) << i << " " << field.first;
            }
        }
    }
    // The raw journal text is searched for every secret, so a secret in any field fails the test.
    std::ifstream in(mConfig.journalPath.GetText());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << "the journal holds " << secret;
}

TEST_F(RemoteSessionTunnelTest, WithoutAWritableJournalNobodyLogsIn) {
    // A regular file where the journal's folder should be: not even root writes there.
    std::string blocker = std::string(mConfig.dataFolder.GetText()) + "-blocker";
    // A regular file at the path the journal's folder needs, so the journal cannot be created.
    std::ofstream(blocker) << "x";
    mConfig.journalPath = (blocker + "/journal.jsonl").c_str();
    // New services pick up the changed journal path.
    mServices = std::make_unique<RemoteServices>(
        mConfig, [this] { return mNowMs; }, [] { return kNow; });
    auto support = NewSession();
    ryMessage reply =
        AskOne(*support, LoginRequest("support", RemoteServerProcess::kSupportPassword));
    EXPECT_STREQ("denied", reply.GetField("access").GetText());
    // A login that cannot be journalled is denied with reason "unavailable" and the kJournalDown
    // text.
    EXPECT_STREQ("unavailable", reply.GetField("reason").GetText());
    EXPECT_STREQ(RemoteSession::kJournalDown, reply.GetField("text").GetText());
    EXPECT_FALSE(support->IsLoggedIn());
    EXPECT_EQ(0, support->GetLoginId()) << "an unrecorded login leaves no row in the list";
    // Removes the file so later tests do not find it.
    unlink(blocker.c_str());
}
