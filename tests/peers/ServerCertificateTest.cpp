/*
 * Tests that ServerCertificate refuses a data folder other users could change, and that links
 * planted under the names a fixed temporary file would use do not redirect where the private key
 * is written. Each test gets a fresh scratch folder under /tmp holding a "victim" file whose
 * content must survive, and the folder is removed afterwards.
 */
#include "ServerCertificate.h"

#include "ryException.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened yields an empty string, because nothing can be read from its
// buffer.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A scratch folder with a data folder "data" in it and a file that must stay as it is.
class ServerCertificateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the created path
        // afterwards.
        char pattern[] = "/tmp/morvana-cert-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
        mData = mRoot + "/data";
        mVictim = mRoot + "/victim";
        std::ofstream(mVictim) << "precious\n";
    }
    // Removes the whole scratch tree, including a data folder that an aborted case left behind.
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf " + mRoot).c_str())); }

    std::string mRoot;
    std::string mData;
    std::string mVictim;
};

// Modes 0720 and 0702 cover group-writable and other-writable folders separately, so a check on
// only one of the two write bits fails a case.
TEST_F(ServerCertificateTest, RefusesADataFolderThatOthersControl) {
    struct Case {
        mode_t mode;
        bool foreignOwner;
        const char* problem;
    } cases[] = {
        {0777, false, "can be written by others"},
        {0720, false, "can be written by others"},
        {0702, false, "can be written by others"},
        {0700, true, "belongs to another user"},
    };
    for (const Case& c : cases) {
        // The data folder is created fresh for each case, so it must be removed at the end of the
        // iteration or the next mkdir fails.
        ASSERT_EQ(0, mkdir(mData.c_str(), 0700));
        ASSERT_EQ(0, chmod(mData.c_str(), c.mode));
        // Handing the folder to uid 65534 needs root; without it the foreign-owner case is skipped
        // rather than failed.
        if (c.foreignOwner && (geteuid() != 0 || chown(mData.c_str(), 65534, 65534) != 0)) {
            rmdir(mData.c_str());
            continue; // only root can give a folder away
        }
        // Ensure must throw; reaching ADD_FAILURE means the folder was accepted.
        ServerCertificate certificate(mData.c_str());
        try {
            certificate.Ensure("localhost");
            ADD_FAILURE() << "accepted mode " << std::oct << c.mode;
        } catch (const ryException& e) {
            EXPECT_NE(std::string::npos, std::string(e.GetText().GetText()).find(c.problem))
                << e.GetText().GetText();
        }
        struct stat info;
        // The refusal must come before any key file is created, so stat on the key path must fail.
        EXPECT_NE(0, stat(certificate.GetKeyFile().GetText(), &info)) << "no key was written";
        ASSERT_EQ(0, rmdir(mData.c_str()));
    }
}

TEST_F(ServerCertificateTest, PlantedLinksDoNotRedirectTheKey) {
    ASSERT_EQ(0, mkdir(mData.c_str(), 0700));
    ServerCertificate certificate(mData.c_str());
    // The names a fixed temporary file would have had.
    for (const char* name : {"/server.key.new", "/server.key.tmp", "/server.crt.new"})
        ASSERT_EQ(0, symlink(mVictim.c_str(), (mData + name).c_str()));
    // True here means a new key and certificate were created despite the planted links.
    ASSERT_TRUE(certificate.Ensure("localhost"));
    EXPECT_EQ("precious\n", ReadAll(mVictim));
    struct stat info;
    // lstat, not stat, so a link at the key path is seen as a link and not as its target; the key
    // must be a regular file with mode 0600.
    ASSERT_EQ(0, lstat(certificate.GetKeyFile().GetText(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_NE(std::string::npos, ReadAll(certificate.GetKeyFile().GetText()).find("PRIVATE KEY"));
    EXPECT_FALSE(certificate.GetFingerprint().IsEmpty());
    // False on the second call means the existing pair was found and kept.
    EXPECT_FALSE(certificate.Ensure("localhost")) << "a second start keeps the pair";
}

} // namespace
