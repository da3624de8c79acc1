#include "RemoteSession.h"

#include "CredentialHash.h"
#include "MessageSink.h"
#include "RemoteServerConfig.h"
#include "RemoteServerProcess.h"
#include "RemoteServices.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const time_t kNow = 1800000000;
const char* const kAddress = "127.0.0.1";

class CollectingSink : public MessageSink {
public:
    void Write(const ryMessage& message) override { replies.push_back(message); }
    std::vector<ryMessage> replies;
};

ryMessage Request(const char* name, std::vector<std::pair<const char*, const char*>> fields) {
    ryMessage request{ryString(name)};
    for (const auto& field : fields)
        request.SetField(field.first, field.second);
    return request;
}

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
    void SetUp() override {
        mPeer.WriteConfig(60);
        mConfig.Load(mPeer.ConfigPath().c_str());
        mServices = std::make_unique<RemoteServices>(
            mConfig, [this] { return mNowMs; }, [] { return kNow; });
    }

    std::unique_ptr<RemoteSession> NewSession(const char* address = kAddress) {
        return std::make_unique<RemoteSession>(*mServices, address, "test");
    }

    // The replies to request, and whether the connection stays.
    static std::vector<ryMessage> Ask(RemoteSession& session, const ryMessage& request,
                                      bool* stays = nullptr) {
        CollectingSink out;
        bool kept = session.Handle(request, out);
        if (stays)
            *stays = kept;
        return out.replies;
    }

    // One reply is expected; its copy, or an empty message.
    static ryMessage AskOne(RemoteSession& session, const ryMessage& request) {
        std::vector<ryMessage> replies = Ask(session, request);
        EXPECT_EQ(1u, replies.size()) << request.ToText().GetText();
        return replies.empty() ? ryMessage() : replies.front();
    }

    RemoteServerProcess mPeer; // its configuration and folders only
    RemoteServerConfig mConfig;
    int64_t mNowMs = 1000000;
    std::unique_ptr<RemoteServices> mServices;
};

TEST_F(RemoteSessionTest, LoginIsGrantedOnlyForTheRightPassword) {
    struct Case {
        const char* user;
        const char* password;
        bool granted;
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
    std::set<std::string> keys;
    for (const Case& c : cases) {
        auto session = NewSession();
        ryMessage reply = AskOne(*session, LoginRequest(c.user, c.password));
        std::string where = std::string(c.user) + " / " + c.password;
        EXPECT_STREQ("login", reply.GetName().GetText()) << where;
        EXPECT_STREQ(c.granted ? "granted" : "denied", reply.GetField("access").GetText()) << where;
        EXPECT_STREQ(c.isadmin, reply.GetField("isadmin").GetText()) << where;
        EXPECT_STREQ(c.installations, reply.GetField("installations").GetText()) << where;
        EXPECT_EQ(c.granted, session->IsLoggedIn()) << where;
        EXPECT_EQ(c.granted ? session->GetLoginId() : 0, reply.GetField("loginid").ToInt());
        const ryString& key = reply.GetField("key");
        if (!c.granted) {
            EXPECT_TRUE(key.IsEmpty()) << where;
            continue;
        }
        EXPECT_GT(session->GetLoginId(), 0) << where;
        EXPECT_EQ(44, key.GetLength()) << where;
        ryString bytes;
        EXPECT_EQ(32, bytes.DecodeBase64(key.GetText())) << where;
        EXPECT_TRUE(keys.insert(key.GetText()).second) << "every login gets its own key";
    }
}

TEST_F(RemoteSessionTest, InstallationListsAreParallelAndJoinedByBackspace) {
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
    ryMessage login = AskOne(session, LoginRequest("j\xfcrgen", "pw"));
    EXPECT_STREQ("granted", login.GetField("access").GetText());
    // The euro sign has no Latin-1 byte.
    EXPECT_STREQ("Nord\bSued\bWest\bB\xe4"
                 "ckerei S\xfc"
                 "d ?",
                 login.GetField("descs").GetText());
    EXPECT_STREQ("j\xfcrgen",
                 AskOne(session, Request("getlogins", {})).GetField("descs").GetText());
}

TEST_F(RemoteSessionTest, WithoutAGrantedLoginOnlyInitAndLoginAreServed) {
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
        {Request("startvpn", {{"key", "x"}}), "Unbekannte Anfrage: startvpn", true},
        {Request("GetLogins", {}), "Unbekannte Anfrage: GetLogins", true},
        {Request("", {}), "Unbekannte Anfrage: ", true},
        {Request("\x01\x7f", {}), "Unbekannte Anfrage: ??", true},
    };
    for (bool afterDeniedLogin : {false, true}) {
        auto session = NewSession();
        if (afterDeniedLogin)
            Ask(*session, LoginRequest("gast", "wrong"));
        for (const Case& c : cases) {
            std::string where = c.request.ToText().GetText();
            bool stays = false;
            std::vector<ryMessage> replies = Ask(*session, c.request, &stays);
            EXPECT_EQ(c.stays, stays) << where;
            ASSERT_EQ(c.text ? 1u : 0u, replies.size()) << where;
            if (!c.text)
                continue;
            EXPECT_STREQ("error", replies[0].GetName().GetText()) << where;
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
    ASSERT_EQ(2u, replies.size());
    EXPECT_STREQ("1", replies[0].GetField("blocks").GetText());
    EXPECT_EQ(program.size(), size_t(replies[0].GetField("size").ToInt()));
    ryString content;
    content.DecodeBase64(replies[1].GetField("block").GetText());
    EXPECT_EQ(program, content.GetText());
}

TEST_F(RemoteSessionTest, LoginsListAndDownloadsAreRefusedToOtherUsers) {
    mPeer.PutFile("RemoteAdmin", "#!/bin/sh\n");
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
        EXPECT_STREQ("Nur f\xfcr Administratoren!", replies[0].GetField("text").GetText()) << where;
        EXPECT_TRUE(replies[0].GetField("ids").IsEmpty()) << where;
        EXPECT_TRUE(replies[0].GetField("block").IsEmpty()) << where;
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
    for (const char* wrong : {"a", "b", "c"})
        EXPECT_STREQ("denied",
                     AskOne(*session, LoginRequest("support", wrong)).GetField("access").GetText());
    struct Step {
        int64_t advanceMs;
        const char* user;
        const char* password;
        const char* access;
    } steps[] = {
        {0, "support", RemoteServerProcess::kSupportPassword, "denied"},
        {0, "gast", RemoteServerProcess::kGastPassword, "granted"},
        {599000, "support", RemoteServerProcess::kSupportPassword, "denied"},
        {1000, "support", RemoteServerProcess::kSupportPassword, "granted"},
    };
    for (const Step& step : steps) {
        mNowMs += step.advanceMs;
        ryMessage reply = AskOne(*NewSession(), LoginRequest(step.user, step.password));
        EXPECT_STREQ(step.access, reply.GetField("access").GetText())
            << step.user << " after " << step.advanceMs << " ms";
    }
}

TEST_F(RemoteSessionTest, EveryCheckedLoginCostsOneHashKnownUserOrNot) {
    struct Case {
        const char* user;
        const char* password;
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
    for (const Case& c : cases)
        EXPECT_STREQ(c.access,
                     AskOne(*NewSession(c.address),
                            LoginRequest("support", RemoteServerProcess::kSupportPassword))
                         .GetField("access")
                         .GetText())
            << c.address;
}

TEST_F(RemoteSessionTest, RowsThatOnlyAnInitMadeAreMarkedUnverified) {
    const std::string mark = " (ungepr\xfc"
                             "ft)";
    struct Case {
        const char* installId;
        bool logsIn; // before the "init"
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
        ryMessage logins = AskOne(*admin, Request("getlogins", {}));
        EXPECT_EQ(c.desc + "\bsupport", logins.GetField("descs").GetText())
            << c.installId << (c.logsIn ? " after a login" : "")
            << (c.logsInAfter ? " before a login" : "");
    }
}

TEST_F(RemoteSessionTest, LoginsListShowsConnectedClientsUntilTheyGo) {
    auto shop = NewSession("127.0.0.7");
    auto support = NewSession("127.0.0.9");
    // Backspace and control bytes from a client would split or break every list.
    Ask(*shop, Request("init", {{"os_user", "kasse"},
                                {"os_desc", "Linux"},
                                {"hostname", "pc\bone\x01"},
                                {"installid", "1002"}}));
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
    shop.reset();
    logins = AskOne(*support, Request("getlogins", {}));
    EXPECT_STREQ(login.GetField("loginid").GetText(), logins.GetField("ids").GetText());
    EXPECT_STREQ("desk", logins.GetField("hostnames").GetText());
}

} // namespace
