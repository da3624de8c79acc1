/*
 * Tests file downloads from a running main register. A logged-in client with permission sends a
 * name and a checksum. It gets the whole file in blocks, no blocks when its copy is current, or a
 * not-found reply. SetUp puts the files, a subfolder and a file outside the served folder in place
 * before the fixture starts the server.
 */
#include "FileService.h"
#include "MainRegisterFixture.h"
#include "PeerTestClient.h"
#include "ryException.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// The fixed seed makes every run serve the same bytes, and bytes of any value check that the
// transfer keeps binary data intact.
std::string RandomBytes(size_t n) {
    std::mt19937 generator(4711);
    std::string bytes(n, '\0');
    for (char& byte : bytes)
        byte = char(generator() & 0xFF);
    return bytes;
}

class MainRegisterFile : public MainRegisterFixture {
protected:
    void SetUp() override {
        // One hundred bytes past three full blocks, so the file needs a fourth, partly filled
        // block.
        mProgram = RandomBytes(3 * FileService::kBlockSize + 100);
        mServer.PutFile("Morvana", mProgram);
        mServer.PutFile("empty", "");
        mServer.PutFile(".hidden", "hidden");
        std::filesystem::create_directory(mServer.FilesFolder() + "/sub");
        // Lies beside the served folder and can be named only through a path with .. in it.
        std::ofstream(mServer.FilesFolder() + "/../outside") << "outside";
        // Called last, so everything is in place before the server starts.
        MainRegisterFixture::SetUp();
    }

    std::string mProgram;
};

TEST_F(MainRegisterFile, ServesCurrentChangedAndMissingCopiesAndNothingElse) {
    struct Case {
        const char* name;
        std::string csum;
        int blocks; // -1: not found
        size_t size;
        std::string content;
    } cases[] = {
        {"Morvana", "", 4, mProgram.size(), mProgram},
        {"Morvana", PeerTestClient::ChecksumOf("an older copy"), 4, mProgram.size(), mProgram},
        {"Morvana", PeerTestClient::ChecksumOf(mProgram), 0, mProgram.size(), ""},
        // An empty file still arrives as one empty block.
        {"empty", "", 1, 0, ""},
        {"empty", PeerTestClient::ChecksumOf(""), 0, 0, ""},
        {"../outside", "", -1, 0, ""},
        {"a/b", "", -1, 0, ""},
        {"..\\outside", "", -1, 0, ""},
        {"", "", -1, 0, ""},
        {".hidden", "", -1, 0, ""},
        {"sub", "", -1, 0, ""},
        {"missing", "", -1, 0, ""},
    };
    PeerTestClient client(mServer.TcpPort());
    ryMessage reply;
    ASSERT_TRUE(client.Login("1001", "1234", reply));
    // A missing or differing checksum gets every block; the matching one gets none but still the
    // size; each refused name gets notfound 1, zero blocks and size 0.
    for (const Case& c : cases) {
        ryMessage first;
        std::string content;
        ASSERT_TRUE(client.Download(c.name, c.csum, first, content)) << c.name;
        bool found = c.blocks >= 0;
        // For a found file notfound is empty, not 0.
        EXPECT_EQ(found ? "" : "1", std::string(first.GetField("notfound").GetText())) << c.name;
        EXPECT_EQ(found ? c.blocks : 0, first.GetField("blocks").ToInt()) << c.name;
        EXPECT_EQ(c.size, size_t(first.GetField("size").ToLongLong())) << c.name;
        EXPECT_TRUE(content == c.content) << c.name << ": " << content.size() << " bytes";
    }
    // The file request form without "keepalive" ends the connection after the answer.
    ryMessage last(ryString("file"));
    last.SetField("name", "Morvana");
    last.SetField("csum", PeerTestClient::ChecksumOf(mProgram).c_str());
    ASSERT_TRUE(client.Exchange(last, reply));
    // The server has closed the connection after its answer, so the next read raises.
    EXPECT_THROW(client.Socket().ReadMessage(reply, "\f", PeerTestClient::kPatienceMs),
                 ryException);
}

// A client that never logged in, one whose login grants no permission and one with a wrong PIN are
// each told the file is not there.
TEST_F(MainRegisterFile, FilesGoOnlyToALoginWithPermission) {
    struct Case {
        const char* number;
        const char* pin;
    } cases[] = {{nullptr, nullptr}, {"1002", "5678"}, {"1001", "0000"}};
    for (const Case& c : cases) {
        PeerTestClient client(mServer.TcpPort());
        ryMessage reply;
        if (c.number) {
            ASSERT_TRUE(client.Login(c.number, c.pin, reply));
        }
        std::string content;
        ASSERT_TRUE(client.Download("Morvana", "", reply, content));
        EXPECT_STREQ("1", reply.GetField("notfound").GetText()) << (c.number ? c.number : "none");
        EXPECT_STREQ("0", reply.GetField("blocks").GetText());
    }
}

} // namespace
