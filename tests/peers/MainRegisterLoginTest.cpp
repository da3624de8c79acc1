/*
 * Tests employee logins at a running main register. Each reply repeats the employee number and the
 * installation's data. It says whether the PIN was right and whether the administration program
 * may be started. Only with that permission does it carry the database access. Failed PINs count
 * per employee number across connections until the number is locked.
 */
#include "MainRegisterFixture.h"
#include "PeerTestClient.h"

#include <string>

namespace {

using MainRegisterLogin = MainRegisterFixture;

// All cases share one connection; 1001 fails twice on the way (a wrong PIN, then the right one
// unscrambled) and is still accepted in the last case.
TEST_F(MainRegisterLogin, AnswersEachCaseOnOneKeptConnection) {
    struct Case {
        const char* number;
        const char* pin;
        // scramble chooses whether LoginRequest sends the PIN in the form the server expects; the
        // plain form fails even with the right PIN.
        bool scramble;
        const char* pinok;
        const char* permission;
    } cases[] = {
        {"1001", "1234", true, "1", "1"},  {"1001", "987654", true, "0", "0"},
        {"1001", "1234", false, "0", "0"}, // a PIN as typed, not scrambled
        {"1002", "5678", true, "1", "0"},  {"1002", "1234", true, "0", "0"},
        {"9999", "1234", true, "0", "0"},  {"", "", true, "0", "0"},
        {"1001", "1234", true, "1", "1"}, // two failures do not lock yet
    };
    PeerTestClient client(mServer.TcpPort());
    for (const Case& c : cases) {
        ryMessage reply;
        ASSERT_TRUE(
            client.Exchange(PeerTestClient::LoginRequest(c.number, c.pin, c.scramble), reply))
            << c.number << " / " << c.pin;
        std::string where = std::string(c.number) + " / " + c.pin;
        EXPECT_STREQ("login", reply.GetName().GetText()) << where;
        EXPECT_STREQ(c.pinok, reply.GetField("pinok").GetText()) << where;
        EXPECT_STREQ(c.permission, reply.GetField("permission").GetText()) << where;
        EXPECT_STREQ("inst-test", reply.GetField("inst_id").GetText()) << where;
        EXPECT_STREQ("2.62.8", reply.GetField("version").GetText()) << where;
        // The number is echoed even when it is unknown or empty.
        EXPECT_STREQ(c.number, reply.GetField("mitarbnr").GetText()) << where;
        EXPECT_STREQ("Testfiliale", reply.GetField("instname").GetText()) << where;
        // The administration program's credentials only go to one who may start it.
        bool granted = std::string(c.permission) == "1";
        EXPECT_STREQ(granted ? "dbuser" : "", reply.GetField("user").GetText()) << where;
        EXPECT_STREQ(granted ? MainRegisterProcess::kDbPassword : "",
                     reply.GetField("passwd").GetText())
            << where;
        EXPECT_STREQ(granted ? "localhost" : "", reply.GetField("server").GetText()) << where;
        EXPECT_STREQ(granted ? "shop" : "", reply.GetField("database").GetText()) << where;
        EXPECT_STREQ(granted ? "pg" : "", reply.GetField("type").GetText()) << where;
    }
    // Neither the wrong PIN nor the database password may reach the log, while the masked pin
    // field shows that the requests were logged.
    std::string log = mServer.Log();
    EXPECT_EQ(std::string::npos, log.find("987654")) << log;
    EXPECT_EQ(std::string::npos, log.find(MainRegisterProcess::kDbPassword)) << log;
    EXPECT_NE(std::string::npos, log.find("pin=***")) << log;
}

// Three wrong PINs lock 1003; afterwards even its right PIN from a fresh connection gets no pinok,
// no permission and no password, while 1001 still logs in.
TEST_F(MainRegisterLogin, FailuresLockTheEmployeeNumberEvenForTheRightPin) {
    PeerTestClient client(mServer.TcpPort());
    ryMessage reply;
    for (const char* wrong : {"0000", "1111", "2222"}) {
        ASSERT_TRUE(client.Login("1003", wrong, reply));
        EXPECT_STREQ("0", reply.GetField("pinok").GetText()) << wrong;
    }
    // Locked for every connection, and only this employee number.
    PeerTestClient other(mServer.TcpPort());
    ASSERT_TRUE(other.Login("1003", "2468", reply));
    EXPECT_STREQ("0", reply.GetField("pinok").GetText());
    EXPECT_STREQ("0", reply.GetField("permission").GetText());
    EXPECT_STREQ("", reply.GetField("passwd").GetText());
    ASSERT_TRUE(other.Login("1001", "1234", reply));
    EXPECT_STREQ("1", reply.GetField("pinok").GetText());
    EXPECT_NE(std::string::npos, mServer.Log().find("locked after failed attempts"));
}

} // namespace
