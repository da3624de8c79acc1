/*
 * Checks what a tunnel server writes to its journal and how the journal gates tunnels. A tunnel
 * that is let through gets an open and a close record with byte counts and how it ended, and a
 * disallowed target gets a refused record. A journal that cannot be written ends the tunnel before
 * its service is dialed. StartServer sets linger to 0 so each close is recorded as soon as the
 * service ends, and Read parses the whole file again on each call.
 */
#include "TunnelFixture.h"
#include "TunnelProgram.h"
#include "ryJournal.h"
#include "ryJournalReader.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tunneltest;

namespace {

using Records = std::vector<ryJournalReader::Fields>;

class TunnelJournalTest : public ::testing::Test {
protected:
    // A tunnel server that records in journal and closes a tunnel as soon as its service
    // ends.
    std::unique_ptr<UDTTunnelSrv> StartServer(ryJournal& journal, const std::string& targets) {
        // The lambda captures journal by reference, so the journal must outlive the server; in the
        // tests it is declared first and destroyed last.
        return StartTunnelServer(targets, nullptr, 0, [&](UDTTunnelSrv& server) {
            server.SetLinger(0);
            server.SetJournal(&journal, "test server");
        });
    }

    // A null event keeps every record; otherwise only records whose "event" field matches are
    // kept. The reader's error text is discarded.
    Records Read(const char* event = nullptr) const {
        Records records;
        ryJournalReader reader;
        std::string error;
        reader.ReadFile(
            mPath.c_str(),
            [&](const ryJournalReader::Fields& record) {
                if (!event || record.at("event") == event)
                    records.push_back(record);
            },
            error);
        return records;
    }

    TempFolder mFolder;
    // mPath depends on mFolder, and it is declared after it, so the folder exists when the path is
    // built.
    const std::string mPath = mFolder.Path("journal.jsonl");
};

// Reads a ten-byte request, answers a hundred bytes and ends.
void AnswerTenWithAHundred(int fd) {
    std::string request;
    ReadExactly(fd, request, 10);
    std::string answer(100, 'a');
    SendAll(fd, answer.data(), answer.size());
}

TEST_F(TunnelJournalTest, EachTunnelIsRecordedWithItsBytesAndHowItEndedAndEachRefusedTarget) {
    TcpTarget service(AnswerTenWithAHundred);
    TcpTarget echo(TcpTarget::Echo);
    ryJournal journal(mPath.c_str());
    journal.SetSync(false);
    // Two allowed targets are joined with a comma.
    auto server = StartServer(journal, service.Address() + "," + echo.Address());
    {
        auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", service.Port());
        Fd local = ConnectTcp(redirector->GetPort());
        ASSERT_TRUE(SendAll(local.Get(), "0123456789", 10));
        std::string answer;
        ASSERT_TRUE(ReadUntilEnd(local.Get(), answer));
        EXPECT_EQ(answer.size(), 100u);
        // Waiting for the first close record keeps the journal order fixed for the index checks
        // below.
        ASSERT_TRUE(WaitUntil([&] { return Read("tunnel_close").size() == 1; }));
    }
    {
        // Port 1 is not in the allowed list, so this tunnel is refused and writes only a refused
        // record, with no open record.
        auto refused = StartRedirector(server->GetPort(), "127.0.0.1", 1);
        Fd local = ConnectTcp(refused->GetPort());
        EXPECT_TRUE(WaitForEnd(local.Get()));
    }
    // A tunnel still open when the server stops is recorded as it ends.
    auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", echo.Port());
    Fd local = ConnectTcp(redirector->GetPort());
    std::string back;
    ASSERT_TRUE(SendAll(local.Get(), "hello", 5));
    ASSERT_TRUE(ReadExactly(local.Get(), back, 5));
    // Destroying the server while the echo tunnel is still open gives the last close record the
    // end "server stopped".
    server.reset();

    Records records = Read();
    // Five records: open and close for the service, refused for port 1, then open and close for
    // the echo.
    ASSERT_EQ(records.size(), 5u);
    const char* events[] = {"tunnel_open", "tunnel_close", "tunnel_refused", "tunnel_open",
                            "tunnel_close"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["event"], events[i]) << i;
        EXPECT_EQ(records[i]["server"], "test server") << i;
        EXPECT_EQ(records[i]["transport"], "udp") << i;
        EXPECT_EQ(records[i]["source"].rfind("127.0.0.1:", 0), 0u) << records[i]["source"];
    }
    EXPECT_EQ(records[0]["target"], service.Address());
    EXPECT_EQ(records[0]["service"], service.Address());
    EXPECT_EQ(records[1]["bytes_to_target"], "10");
    EXPECT_EQ(records[1]["bytes_from_target"], "100");
    EXPECT_EQ(records[1]["end"], "closed");
    EXPECT_TRUE(records[1].count("duration_ms"));
    EXPECT_EQ(records[2]["target"], "127.0.0.1:1");
    EXPECT_EQ(records[2]["reason"], "target not allowed");
    EXPECT_EQ(records[4]["bytes_to_target"], "5");
    EXPECT_EQ(records[4]["end"], "server stopped");
}

TEST_F(TunnelJournalTest, AJournalThatCannotBeWrittenStopsNewTunnels) {
    TcpTarget service(TcpTarget::Echo);
    // A plain file named blocker makes "blocker/journal.jsonl" impossible to create.
    std::ofstream(mFolder.Path("blocker")) << "x";
    ryJournal journal(mFolder.Path("blocker/journal.jsonl").c_str());
    auto server = StartServer(journal, service.Address());
    auto redirector = StartRedirector(server->GetPort(), "127.0.0.1", service.Port());
    Fd local = ConnectTcp(redirector->GetPort());
    SendAll(local.Get(), "hello", 5);
    EXPECT_TRUE(WaitForEnd(local.Get()));
    // No connection at the service shows that the tunnel was stopped before its target was dialed.
    EXPECT_EQ(service.Connections(), 0);
}

} // namespace
