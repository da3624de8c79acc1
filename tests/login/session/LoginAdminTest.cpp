/*
 * Tests LoginAdmin, the worker that handles the login window's requests, against fakes.
 * FakeMainRegister answers the login and serves program files in blocks, FakeResponder answers UDP
 * discovery, and DatagramFlood and FullListener produce noise and connects that get no answer.
 * Each fixture test starts the admin loop with short timeouts, posts requests such as discover,
 * startadmin and stopadmin, and waits on GuiRecorder for the messages sent back, checking their
 * order and fields. Downloaded programs are saved under a name that includes the version, started
 * with the login data in their environment, and watched until they end.
 */
#include "LoginAdmin.h"

#include "ProgramVersion.h"
#include "SessionTestSupport.h"
#include "SessionTexts.h"
#include "ryEventLoop.h"
#include "rySockUDP.h"
#include "ryTable.h"
#include "ryXmlHelper.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A stub administration program: records its arguments and environment, then ends.
const char* const kStubProgram = "#!/bin/sh\n"
                                 "printf '%s\\n' \"$0\" \"$@\" > \"$MORVANA_STUB_OUT.args\"\n"
                                 "env > \"$MORVANA_STUB_OUT.env\"\n";

class LoginAdminTest : public ::testing::Test {
protected:
    // Installed once before any test in the suite starts an admin loop.
    static void SetUpTestSuite() { ryEventLoop::InstallSignals(); }

    void SetUp() override {
        // Exported before Start so every script the admin launches writes its output files into
        // the temporary directory.
        setenv("MORVANA_STUB_OUT", dir.File("stub").c_str(), 1);
        admin.SetDialogHandler(&gui);
        admin.SetProgramDirectory((dir.Path() + "/").c_str());
        // The never-answering and trickling login cases end at this 500 ms deadline.
        admin.SetLoginTimeout(500);
        // Discovery tries five times, waiting 150 ms each time.
        admin.SetDiscoverWait(150);
        admin.SetDownloadTimeouts(2000, 200, 3);
        ASSERT_TRUE(admin.Start());
    }
    void TearDown() override {
        admin.StopLoop();
        EXPECT_TRUE(admin.WaitForEnd(10000));
    }

    // Builds the window's startadmin request for employee 1001. The PIN travels scrambled, and the
    // environment later gets MV_PIN exactly as it is sent here. The installation name comes back
    // as MV_INST_NAME.
    ryMessage StartAdminRequest(int port) {
        ryMessage request(ryString("startadmin"));
        request.SetField("masterserver", "127.0.0.1");
        request.SetLongField("masterport", port);
        request.SetField("mitarbnr", "1001");
        ryString pin("1234");
        pin.Scramble(true);
        request.SetField("pin", pin);
        request.SetField("instname", "Filiale Nord");
        return request;
    }

    static ryMessage AcceptedReply(const char* version) {
        ryMessage reply(ryString("login"));
        reply.SetField("pinok", "1");
        reply.SetField("permission", "1");
        reply.SetField("inst_id", "77");
        reply.SetField("version", version);
        reply.SetField("user", "kasse");
        reply.SetField("passwd", "geheim");
        reply.SetField("server", "localhost");
        reply.SetField("database", "shop");
        reply.SetField("type", "pg");
        reply.SetField("instname", "Filiale Nord");
        return reply;
    }

    TempDir dir;
    GuiRecorder gui;
    LoginAdmin admin{false};
};

// Compare works component by component and numerically: "2.62.10" is above "2.62.8", and a missing
// component counts as zero, so "2.62" equals "2.62.0". A trailing letter is ignored, and the empty
// text is lowest. IsSafe accepts letters, digits, dots, underscores and hyphens, and refuses empty
// text, slashes, spaces and newlines.
TEST(ProgramVersionTest, ComparesNumericallyAndRefusesPathCharacters) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"2.62.10", "2.62.8", 1}, {"2.62.8", "2.62.8", 0},  {"2.7", "2.62.8", -1},
        {"3.0", "2.62.8", 1},     {"2.62", "2.62.0", 0},    {"2.63", "2.62.8", 1},
        {"", "2.62.8", -1},       {"2.62.8b", "2.62.8", 0},
    };
    for (const Case& c : cases) {
        int result = ProgramVersion::Compare(c.a, c.b);
        // Compare may return any magnitude; (r > 0) - (r < 0) reduces it to -1, 0 or 1.
        EXPECT_EQ(c.sign, (result > 0) - (result < 0)) << c.a << " vs " << c.b;
    }
    for (const char* safe : {"2.63.0", "2_63-rc1"})
        EXPECT_TRUE(ProgramVersion::IsSafe(ryString(safe))) << safe;
    for (const char* unsafe : {"", "../x", "2.6/3", "a b", "2.6\n"})
        EXPECT_FALSE(ProgramVersion::IsSafe(ryString(unsafe))) << unsafe;
}

TEST(LoginWorkerLog, SecretsAreMaskedInLogText) {
    // The message is its name followed by tab-separated key and value pairs. LogText replaces the
    // values of pin, PWD and passwd with *** and keeps the other fields.
    ryMessage message("login\tmitarbnr\t1001\tpin\t#SECRET\tPWD\tx\tpasswd\ty");
    EXPECT_EQ(std::string("login\tmitarbnr\t1001\tpin\t***\tPWD\t***\tpasswd\t***"),
              LoginWorker::LogText(message).GetText());
}

// Answers discovery requests on the discovery port like a main register would.
class FakeResponder {
public:
    // Both responders in one test open the same port, and the test relies on each of them
    // receiving the broadcast.
    FakeResponder(int port, std::vector<ryMessage> answers)
        : mSocket(port), mAnswers(std::move(answers)) {
        mSocket.Open();
        // The thread starts only after Open, so Run never reads from an unopened socket.
        mThread = std::thread([this] { Run(); });
    }
    ~FakeResponder() {
        // Run sees the flag within its 50 ms read timeout, so join returns soon after.
        mStopping = true;
        mThread.join();
    }

private:
    void Run() {
        while (!mStopping) {
            ryMessage request;
            // Anything that is not a discover request is ignored, including read timeouts.
            if (!mSocket.ReadMessage(request, "\f", 50) || !request.IsNamed("discover"))
                continue;
            // Every configured answer, duplicates included, goes to the requester's address at the
            // port named in its discover_port field.
            for (const ryMessage& answer : mAnswers)
                mSocket.WriteMessageTo(mSocket.GetPeerAddress().GetText(),
                                       request.GetField("discover_port").ToInt(), answer, "\f");
        }
    }

    rySockUDP mSocket;
    std::vector<ryMessage> mAnswers;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

// Column 0 of the discovery table receives ipaddr, column 1 masterport, and column 4 instid.
ryMessage DiscoverAnswer(const char* instId) {
    ryMessage answer(ryString("discover"));
    answer.SetField("masterport", "1799");
    answer.SetField("ipaddr", "127.0.0.1");
    answer.SetField("instid", instId);
    answer.SetField("kasse", "1");
    return answer;
}

TEST_F(LoginAdminTest, DiscoveryCollectsEachRegisterOnceAndIgnoresOtherAnswers) {
    int port = FreeUdpPort();
    admin.SetDiscovery("127.255.255.255", port, FreeUdpPort());
    // The duplicate answer for A and the unrelated "hello" must not add rows.
    FakeResponder first(port, {DiscoverAnswer("A"), DiscoverAnswer("A"), ryMessage("hello")});
    FakeResponder second(port, {DiscoverAnswer("B")});

    ryMessage request(ryString("discover"));
    request.SetField("id", "client-1");
    admin.PostMessage(request);
    ASSERT_TRUE(gui.WaitFor("discover"));
    ryTable table;
    ryXmlHelper::LoadTableFromXml(table, gui.Last("discover").GetField("insts"));
    ASSERT_EQ(2, table.GetRowCount());
    EXPECT_EQ(7, table.GetColumnCount());
    EXPECT_EQ(ryString("127.0.0.1"), table.GetCell(0, 0));
    ryString ids(table.GetCell(4, 0));
    ids.Append(table.GetCell(4, 1));
    // The two responders may answer in either order.
    EXPECT_TRUE(ids == "AB" || ids == "BA") << ids.GetText();
    EXPECT_EQ(ryString("1799"), table.GetCell(1, 0));
}

TEST_F(LoginAdminTest, DiscoveryWithoutAnswerReportsAfterFiveAttempts) {
    admin.SetDiscovery("127.255.255.255", FreeUdpPort(), FreeUdpPort());
    ryMessage request(ryString("discover"));
    request.SetField("id", "client-1");
    admin.PostMessage(request);
    ASSERT_TRUE(gui.WaitFor("discover_error"));
    // The error carries the id of the request it answers, and no discover result is sent.
    EXPECT_EQ(ryString("client-1"), gui.Last("discover_error").GetField("id"));
    EXPECT_EQ(0, gui.Count("discover"));
}

// Sends a datagram that is no answer to the discovery's answer port every 50 ms.
class DatagramFlood {
public:
    // mStopping is declared before mThread, so it is initialised before the thread that reads it
    // starts.
    explicit DatagramFlood(int port) : mThread([this, port] { Run(port); }) {}
    ~DatagramFlood() {
        mStopping = true;
        mThread.join();
    }

private:
    void Run(int port) {
        // Port 0 lets the system choose any free local port to send from.
        rySockUDP socket(0);
        socket.Open();
        while (!mStopping) {
            socket.WriteMessageTo("127.0.0.1", port, ryMessage(ryString("noise")), "\f");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

TEST_F(LoginAdminTest, DatagramsThatKeepComingDoNotProlongTheSearch) {
    int answerPort = FreeUdpPort();
    // The noise goes to the answer port the search listens on.
    admin.SetDiscovery("127.255.255.255", FreeUdpPort(), answerPort);
    DatagramFlood flood(answerPort);
    admin.PostMessage(ryMessage(ryString("discover")));
    // Five attempts of 150 ms each, whatever arrives meanwhile.
    ASSERT_TRUE(gui.WaitFor("discover_error", 10000));
}

// A reply with the wrong name counts as a wrong PIN even though pinok is 1. An empty reply never
// answers, so the login ends at the 500 ms deadline with the installation text.
TEST_F(LoginAdminTest, LoginFailuresEachGiveTheirText) {
    ryMessage wrongPin = AcceptedReply("2.62.8");
    wrongPin.SetField("pinok", "0");
    ryMessage noPermission = AcceptedReply("2.62.8");
    noPermission.SetField("permission", "0");
    struct Case {
        ryMessage reply;
        const char* text;
        bool trickle;
    } cases[] = {
        {wrongPin, SessionTexts::kWrongPin, false},
        {noPermission, SessionTexts::kNoPermission, false},
        {ryMessage("other\tpinok\t1\tpermission\t1"), SessionTexts::kWrongPin, false},
        {ryMessage(), SessionTexts::kCheckInstallation, false}, // never answers
        // A byte every 100 ms never completes the reply: the wait still ends at its deadline.
        {ryMessage(), SessionTexts::kCheckInstallation, true},
    };
    for (const Case& c : cases) {
        // A fresh peer for each case; the error count taken before posting lets errors add up
        // across cases.
        FakeMainRegister peer;
        peer.SetLoginReply(c.reply);
        if (c.trickle)
            peer.TrickleLogin();
        peer.Start();
        int before = gui.Count("login_error");
        admin.PostMessage(StartAdminRequest(peer.GetPort()));
        ASSERT_TRUE(gui.WaitForCount("login_error", before + 1));
        EXPECT_EQ(ryString(c.text), gui.Last("login_error").GetField("text"));
        // No case ever starts the program.
        EXPECT_EQ(0, gui.Count("adminstarted"));
    }
}

TEST_F(LoginAdminTest, RefusedConnectionIsReportedAsConnectError) {
    int port;
    {
        rySockSrv closed(0);
        closed.Listen();
        port = closed.GetPort();
    }
    admin.PostMessage(StartAdminRequest(port));
    ASSERT_TRUE(gui.WaitFor("connect_error"));
    // The connect error names the employee from the request.
    EXPECT_EQ(ryString("1001"), gui.Last("connect_error").GetField("mitarbnr"));
}

// A listener whose queue is full takes no more connections: a connect to it goes unanswered,
// as one behind a firewall that drops packets does.
class FullListener {
public:
    // Binds to a free loopback port, and getsockname reads back the port chosen. mQueued's connect
    // is never accepted, so it fills the queue of a listener with backlog 0.
    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(mListener, reinterpret_cast<sockaddr*>(&address), length);
        listen(mListener, 0);
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        connect(mQueued, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~FullListener() {
        close(mQueued);
        close(mListener);
    }
    int GetPort() const { return mPort; }

private:
    // Both sockets are created by member initialisers before the constructor body runs.
    int mListener = socket(AF_INET, SOCK_STREAM, 0);
    int mQueued = socket(AF_INET, SOCK_STREAM, 0);
    int mPort = 0;
};

TEST_F(LoginAdminTest, AConnectThatGoesUnansweredEndsAtItsTimeout) {
    FullListener full;
    // The connect gives up after 300 ms; the test allows 10 seconds for the error to arrive.
    admin.SetConnectTimeout(300);
    admin.PostMessage(StartAdminRequest(full.GetPort()));
    ASSERT_TRUE(gui.WaitFor("connect_error", 10000));
    // The login never ran, so no login data reached the window.
    EXPECT_EQ(0, gui.Count("login_data"));
}

TEST_F(LoginAdminTest, AcceptedLoginDownloadsStartsAndWatchesTheProgram) {
    // 100 bytes in 25 blocks: progress after blocks 1, 11 and 21.
    std::string stub = kStubProgram;
    // Pads the script with a comment line to exactly 100 bytes: size, plus "#", plus 99 minus size
    // dashes. The script itself must stay shorter than 99 bytes.
    stub += "#" + std::string(99 - stub.size(), '-');
    FakeMainRegister peer;
    peer.SetLoginReply(AcceptedReply("2.62.8"));
    peer.AddFile("Morvana", stub);
    peer.SetBlockSize(4);
    peer.Start();
    ryMessage request = StartAdminRequest(peer.GetPort());
    admin.PostMessage(request);
    ASSERT_TRUE(gui.WaitFor("admindied"));
    EXPECT_EQ((std::vector<std::string>{"login_data", "progress", "progress", "progress",
                                        "progressend", "adminstarted", "admindied"}),
              gui.Names());
    EXPECT_EQ(ryString("77"), gui.Last("login_data").GetField("inst_id"));
    std::vector<std::string> reads;
    for (const ryMessage& message : gui.Messages())
        if (message.IsNamed("progress") || message.IsNamed("progressend"))
            reads.push_back(message.GetField("read").GetText());
    // With 4-byte blocks, blocks 1, 11 and 21 give 4, 44 and 84 bytes read. progressend repeats
    // the last progress value, while its size field gives the full 100.
    EXPECT_EQ((std::vector<std::string>{"4", "44", "84", "84"}), reads);
    EXPECT_EQ(ryString("100"), gui.Last("progressend").GetField("size"));
    EXPECT_EQ(ryString("Morvana"), gui.Last("progressend").GetField("name"));

    // The saved name is the served file name with the version appended, its dots turned into
    // underscores.
    std::string program = dir.File("Morvana2_62_8");
    EXPECT_EQ(stub, ReadWholeFile(program));
    struct stat status {};
    ASSERT_EQ(0, stat(program.c_str(), &status));
    // Only the owner may read, write and run the saved program.
    EXPECT_EQ(0700u, status.st_mode & 0777);
    // The script records $0 and its arguments: the program is started by its full path and with no
    // arguments.
    EXPECT_EQ(program + "\n", ReadWholeFile(dir.File("stub.args")));

    std::string environment = ReadWholeFile(dir.File("stub.env"));
    // LD_LIBRARY_PATH is the program directory exactly as set in SetUp, trailing slash included.
    std::vector<std::string> expected = {"MV_MASTER_SERVER=127.0.0.1",
                                         "MV_MASTER_PORT=" + std::to_string(peer.GetPort()),
                                         "MV_USER=kasse",
                                         "MV_PASSWD=geheim",
                                         "MV_SERVER=127.0.0.1",
                                         "MV_DATABASE=shop",
                                         "MV_TYPE=pg",
                                         "LD_LIBRARY_PATH=" + dir.Path() + "/",
                                         "MV_MITARBNR=1001",
                                         "MV_INST_NAME=Filiale Nord",
                                         "MV_PIN=" +
                                             std::string(request.GetField("pin").GetText())};
    for (const std::string& variable : expected)
        EXPECT_NE(std::string::npos, environment.find("\n" + variable + "\n")) << variable << "\n"
                                                                               << environment;

    // The same program again: the local copy is current, nothing is transferred.
    admin.PostMessage(StartAdminRequest(peer.GetPort()));
    ASSERT_TRUE(gui.WaitForCount("admindied", 2));
    EXPECT_EQ(2, gui.Count("adminstarted"));
    // The register's version equals ours: the login program is never asked for.
    EXPECT_EQ((std::vector<std::string>{"Morvana", "Morvana"}), peer.Requests());
    EXPECT_EQ(1, gui.Count("progressend"));
}

// "Programm beenden" in the window: the running program is asked to end, and one that ignores
// the request is ended all the same.
TEST_F(LoginAdminTest, AStopRequestEndsTheRunningProgram) {
    // The first script ends on a termination request. The second ignores TERM and loops, so the
    // stop must end it some other way.
    for (const char* program :
         {"#!/bin/sh\nexec sleep 60\n", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n"}) {
        SCOPED_TRACE(program);
        FakeMainRegister peer;
        peer.SetLoginReply(AcceptedReply("2.62.8"));
        peer.AddFile("Morvana", program);
        peer.Start();
        // Counts taken before each run let the two iterations share one recorder.
        size_t ended = size_t(gui.Count("admindied"));
        admin.PostMessage(StartAdminRequest(peer.GetPort()));
        ASSERT_TRUE(gui.WaitForCount("adminstarted", int(ended) + 1));
        admin.PostMessage(ryMessage(ryString("stopadmin")));
        EXPECT_TRUE(gui.WaitForCount("admindied", int(ended) + 1));
        // Deleting the saved program makes the second iteration download its own script instead of
        // reusing the first as a current copy.
        unlink(dir.File("Morvana2_62_8").c_str());
    }
}

// A search that cannot start (its answer port taken) ends as one that found nothing, with the
// reason, instead of a box while the window waits on.
TEST_F(LoginAdminTest, ASearchThatCannotStartEndsWithItsReason) {
    // Bound without sharing, as another program holds it.
    int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(FreeUdpPort()));
    // Bound without address sharing, so the admin's bind to this answer port fails.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    admin.SetDiscovery("127.255.255.255", FreeUdpPort(), ntohs(address.sin_port));
    admin.PostMessage(ryMessage(ryString("discover")));
    ASSERT_TRUE(gui.WaitFor("discover_error"));
    // The system's reason for the failed bind reaches the window inside the discover_error text.
    EXPECT_NE(std::string(gui.Last("discover_error").GetField("text").GetText())
                  .find("Address already in use"),
              std::string::npos);
    // No separate error message is sent, so the window shows no box.
    EXPECT_EQ(0, gui.Count("error"));
    close(taken);
}

// 2.62.10 is newer than the admin's own version, so it fetches the login program, saves it under
// the Upd name, runs it and tells the window to close. The program is never started or asked for.
TEST_F(LoginAdminTest, NewerVersionStartsTheUpdateAndClosesOlderDoesNot) {
    const char* updateStub = "#!/bin/sh\necho \"$@\" > \"$MORVANA_STUB_OUT.update\"\n";
    FakeMainRegister peer;
    peer.SetLoginReply(AcceptedReply("2.62.10"));
    peer.AddFile("MorvanaLogin", updateStub);
    peer.Start();
    admin.PostMessage(StartAdminRequest(peer.GetPort()));
    ASSERT_TRUE(gui.WaitFor("close"));
    EXPECT_EQ(0, gui.Count("adminstarted"));
    EXPECT_EQ(updateStub, ReadWholeFile(dir.File("MorvanaLoginUpd")));
    // The update runs on its own after close is sent, so this polls for its output file for up to
    // 500 times 10 ms, that is 5 seconds.
    for (int i = 0; i < 500 && access(dir.File("stub.update").c_str(), F_OK) != 0; ++i)
        usleep(10000);
    // The update script writes its arguments: a lone newline shows it was started with none.
    EXPECT_EQ("\n", ReadWholeFile(dir.File("stub.update")));
    EXPECT_EQ((std::vector<std::string>{"MorvanaLogin"}), peer.Requests());
}

TEST_F(LoginAdminTest, AnInstalledProgramLeavesItsUpdateToThePackageManager) {
    // The fixture's admin is stopped first, so only the installed instance answers into gui.
    admin.StopLoop();
    ASSERT_TRUE(admin.WaitForEnd(10000));
    LoginAdmin installed(false);
    installed.SetDialogHandler(&gui);
    installed.SetProgramDirectory((dir.Path() + "/").c_str());
    // With self-update off, a newer register version does not fetch the login program, and the
    // program is started anyway.
    installed.SetSelfUpdate(false);
    ASSERT_TRUE(installed.Start());
    FakeMainRegister peer;
    peer.SetLoginReply(AcceptedReply("2.62.10"));
    peer.AddFile("MorvanaLogin", "#!/bin/sh\n");
    peer.AddFile("Morvana", "#!/bin/sh\n");
    peer.Start();
    installed.PostMessage(StartAdminRequest(peer.GetPort()));
    ASSERT_TRUE(gui.WaitFor("adminstarted"));
    EXPECT_EQ(0, gui.Count("close"));
    EXPECT_EQ((std::vector<std::string>{"Morvana"}), peer.Requests()) << "no MorvanaLogin asked";
    installed.StopLoop();
    EXPECT_TRUE(installed.WaitForEnd(10000));
}

// A version with path characters is refused before any file is asked for. The window gets the
// no-answer error and the login form again.
TEST_F(LoginAdminTest, UnsafeVersionTextIsRefused) {
    FakeMainRegister peer;
    peer.SetLoginReply(AcceptedReply("../../evil"));
    peer.Start();
    admin.PostMessage(StartAdminRequest(peer.GetPort()));
    ASSERT_TRUE(gui.WaitFor("showlogin"));
    EXPECT_EQ(ryString(SessionTexts::kNoAnswer), gui.Last("error").GetField("text"));
    EXPECT_TRUE(peer.Requests().empty());
}

// A transfer that breaks off, or brings more than it announced, leaves the program that was
// there before as it was.
TEST_F(LoginAdminTest, BrokenDownloadsLeaveTheOldProgramIntact) {
    struct Case {
        const char* name;
        int dropAfterBlocks;
        long announcedSize;
    };
    for (const Case& c :
         {Case{"dropped after two blocks", 2, -1}, Case{"more bytes than announced", -1, 2500}}) {
        SCOPED_TRACE(c.name);
        std::string program = dir.File("Morvana2_62_8");
        // A program with this version is placed in advance, so any change to it would show after a
        // failed transfer.
        WriteWholeFile(program, "old program", 0700);
        FakeMainRegister peer;
        peer.SetLoginReply(AcceptedReply("2.62.8"));
        peer.AddFile("Morvana", std::string(5000, 'n'));
        peer.DropAfterBlocks(c.dropAfterBlocks);
        peer.SetAnnouncedSize(c.announcedSize);
        peer.Start();
        int before = gui.Count("showlogin");
        // Only messages after this index belong to the current case.
        size_t seen = gui.Names().size();
        admin.PostMessage(StartAdminRequest(peer.GetPort()));
        ASSERT_TRUE(gui.WaitForCount("showlogin", before + 1));
        std::vector<std::string> names = gui.Names();
        EXPECT_EQ((std::vector<std::string>{"login_data", "progress", "progressend", "error",
                                            "showlogin"}),
                  std::vector<std::string>(names.begin() + long(seen), names.end()));
        // A failed transfer ends with a progressend that has no fields.
        EXPECT_EQ(0, gui.Last("progressend").GetFieldCount());
        EXPECT_EQ(ryString(SessionTexts::kNoAnswer), gui.Last("error").GetField("text"));
        EXPECT_EQ("old program", ReadWholeFile(program));
        // The partial download is kept in a separate .download file and removed on failure, so the
        // old program is never overwritten.
        EXPECT_NE(0, access((program + ".download").c_str(), F_OK));
    }
}

// Closing the window stops the worker: the transfer in progress ends at once, and nothing is
// started after it.
TEST_F(LoginAdminTest, AStopEndsADownloadAtOnceAndStartsNoProgram) {
    FakeMainRegister peer;
    peer.SetLoginReply(AcceptedReply("2.62.8"));
    peer.AddFile("Morvana", kStubProgram);
    peer.SetBlockSize(4);
    // With 4-byte blocks and a 200 ms delay per block, the whole file takes seconds, so the stop
    // falls in the middle of the transfer.
    peer.SetBlockDelay(200); // about six seconds for the whole file
    peer.Start();
    admin.PostMessage(StartAdminRequest(peer.GetPort()));
    ASSERT_TRUE(gui.WaitFor("progress"));
    admin.StopLoop();
    // The loop must end within 3 seconds, well before the transfer could finish.
    EXPECT_TRUE(admin.WaitForEnd(3000));
    // Delivers whatever the worker sent before ending, so the counts below see every message.
    gui.Pump();
    EXPECT_EQ(0, gui.Count("adminstarted"));
    EXPECT_EQ(0, gui.Count("error"));
    // No program object remains, and no file under the program's name was written.
    EXPECT_EQ(nullptr, admin.GetAdminProgram());
    EXPECT_NE(0, access(dir.File("Morvana2_62_8").c_str(), F_OK));
}

} // namespace
