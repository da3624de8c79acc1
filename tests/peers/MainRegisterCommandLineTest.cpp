/*
 * Runs the main register program to its end with given arguments and standard input, and checks
 * its exit status and output. It covers hashing a PIN read from standard input, refusing a secret
 * given as an argument, and refusing arguments it cannot run.
 */
#include "CredentialHash.h"
#include "MainRegisterProcess.h"
#include "RemoteServerProcess.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Without a newline, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(MainRegisterCommandLine, HashPinPrintsAHashOfThePin) {
    struct Case {
        const char* arguments;
        const char* input;
    } cases[] = {{"--hash-pin", "4711\n"}, {"--hash-pin", "4711"}};
    for (const Case& c : cases) {
        std::string output;
        ASSERT_EQ(0, MainRegisterProcess::RunToEnd(c.arguments, c.input, output)) << output;
        std::string hash = FirstLine(output);
        // A trailing newline on the input must not become part of the PIN: in both forms the hash
        // verifies 4711 and rejects 4712.
        EXPECT_EQ(0u, hash.find("pbkdf2-sha256$100000$")) << hash;
        EXPECT_TRUE(CredentialHash::Verify("4711", hash.c_str())) << hash;
        EXPECT_FALSE(CredentialHash::Verify("4712", hash.c_str())) << hash;
    }
}

TEST(MainRegisterCommandLine, ASecretOnTheCommandLineIsRefusedUnshown) {
    // Every local user can read a process's arguments.
    struct Case {
        std::string arguments;
        bool mainRegister;
    } cases[] = {{"--hash-pin 4711", true}, {"--hash-password geheim4711", false}};
    for (const Case& c : cases) {
        std::string output;
        int status = c.mainRegister ? MainRegisterProcess::RunToEnd(c.arguments, "4711\n", output)
                                    : RemoteServerProcess::RunToEnd(c.arguments, "", output);
        // The refusal is status 2 with a hint to use standard input, and neither the secret nor a
        // hash may appear.
        EXPECT_EQ(2, status) << c.arguments;
        EXPECT_NE(std::string::npos, output.find("standard input")) << output;
        EXPECT_EQ(std::string::npos, output.find("4711")) << output;
        EXPECT_EQ(std::string::npos, output.find("pbkdf2")) << output;
    }
}

TEST(MainRegisterCommandLine, RefusesWhatItCannotRun) {
    // An empty command line, --hash-pin with nothing on standard input, an unknown option, a
    // missing ini file and two ini files each end with a nonzero status and a message.
    const char* cases[] = {"", "--hash-pin", "--unknown", "/nonexistent/mainregister.ini",
                           "a.ini b.ini"};
    for (const char* arguments : cases) {
        std::string output;
        EXPECT_NE(0, MainRegisterProcess::RunToEnd(arguments, "", output)) << arguments;
        EXPECT_FALSE(output.empty()) << arguments;
    }
}

} // namespace
