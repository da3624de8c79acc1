/*
 * Checks two helpers without a server: which requested names count as plain file names, and how a
 * message becomes log text with its secret fields masked.
 */
#include "FileService.h"

#include "MessageMask.h"

#include <gtest/gtest.h>

namespace {

TEST(FileService, OnlyPlainNamesInsideTheFolderAreServable) {
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"Morvana", true},      {"MorvanaLogin", true}, {"a.b", true},    {"", false},
        {".", false},           {"..", false},          {"../x", false},  {"a/b", false},
        {"/etc/passwd", false}, {"a\\b", false},        {"..\\x", false}, {".hidden", false},
    };
    // Dots alone, the empty name, a leading dot and separators of either kind are refused; a dot
    // inside a name is not.
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, FileService::IsPlainFileName(c.name)) << c.name;
}

TEST(MessageMask, SecretsNeverReachTheLogText) {
    ryMessage message(ryString("login"));
    message.SetField("mitarbnr", "1001");
    message.SetField("PIN", "#secretpin");
    message.SetField("pwd", "secretpwd");
    message.SetField("passwd", "secretpasswd");
    message.SetField("Key", "secretkey");
    message.SetField("note", "line\nbreak");
    // Fields keep their order, the values of PIN, pwd, passwd and Key become ***, and the newline
    // becomes ?, so one message stays one log line.
    ryString text = MessageMask::ToText(message);
    EXPECT_STREQ("login mitarbnr=1001 PIN=*** pwd=*** passwd=*** Key=*** note=line?break",
                 text.GetText());
    // With a limit of 20 the text comes out at 24 characters here, and the cut leaves no part of
    // any secret.
    ryString shortText = MessageMask::ToText(message, 20);
    EXPECT_EQ(-1, shortText.Find("secret"));
    EXPECT_EQ(24, shortText.GetLength()) << shortText.GetText();
}

} // namespace
