/*
 * Checks two parts of UserMessage against tables of cases. Explain must turn an error text into a
 * sentence for the user plus details. IsTechnical must recognise the "code (error) at place" form
 * of an exception text and return its code and error. Each loop runs every row under SCOPED_TRACE,
 * so a failing expectation names the text that broke it.
 */
#include "UserMessage.h"

#include "SessionTexts.h"

#include <gtest/gtest.h>

TEST(UserMessage, TechnicalTextsBecomeASentenceWithTheTextAsDetails) {
    // One row per input text: the sentence Explain must give, and whether the input itself must
    // come back unchanged as the details.
    const struct {
        const char* text;
        const char* sentence;
        bool details; // the text stays as the details
    } cases[] = {
        {"-1 (Socket closed) at rySockClnt::ReadBlock()", SessionTexts::kConnectionLost, true},
        {"111 (Connection refused) at rySockClnt::Open poll()", SessionTexts::kServerRefused, true},
        {"98 (Address already in use) at rySockUDP::Open bind()", SessionTexts::kPortBusy, true},
        {"110 (Connection timed out) at rySockClnt::Open poll()", SessionTexts::kServerSilent,
         true},
        {"-1 (Connection Error) at UDTTunnelClnt::ConnectTunnel", SessionTexts::kServerSilent,
         true},
        {"-2 (Name or service not known) at rySockBase::Resolve getaddrinfo()",
         SessionTexts::kUnknownServer, true},
        {"-1 (certificate fingerprint does not match) at rySockClnt::Open",
         SessionTexts::kServerNotTrusted, true},
        {"24 (Too many open files) at rySemaphore::rySemaphore pipe()", SessionTexts::kNoResources,
         true},
        // The error number alone, for a system that words its errors otherwise.
        {"111 (Verbindung verweigert) at rySockClnt::Open poll()", SessionTexts::kServerRefused,
         true},
        // A server's German refusal carried in an exception leads; the rest is details.
        {"-1 (Keine Tunnel zu dieser Installation) at LoginVpn::StartVpn",
         "Keine Tunnel zu dieser Installation", true},
        // English that means nothing to a shop: the general sentence.
        {"-1 (No valid size from Master) at LoginWorker::GetFile", SessionTexts::kUnexpected, true},
        // A known failure without the exception's form.
        {"No answer from 10.0.0.1:4000", SessionTexts::kServerSilent, true},
        // Sentences for people stay as they are, without details.
        {"Kaputt", "Kaputt", false},
        {"Keine Antwort vom Server!", "Keine Antwort vom Server!", false},
        {"Ziel nicht erreichbar", "Ziel nicht erreichbar", false},
        {"Die Hauptkasse antwortet nicht!", "Die Hauptkasse antwortet nicht!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ryString sentence, details;
        // sentence and details start empty, so each row checks only what Explain writes into them.
        UserMessage::Explain(ryString(c.text), sentence, details);
        EXPECT_STREQ(c.sentence, sentence.GetText());
        // A row without details expects the empty string, so a sentence meant for people must
        // leave details empty rather than repeat itself there.
        EXPECT_STREQ(c.details ? c.text : "", details.GetText());
    }
}

// The recognised form is a number, a parenthesised error and then " at ". The nested case shows
// that the error keeps its inner parentheses: "1 (a (nested) text) at y" gives code 1 and error "a
// (nested) text". A missing number, missing parentheses, a missing " at " or an empty text are all
// rejected.
TEST(UserMessage, TheFormOfAnExceptionTextIsRecognised) {
    const struct {
        const char* text;
        bool technical;
        int code;
        const char* error;
    } cases[] = {
        {"111 (Connection refused) at rySockClnt::Open poll()", true, 111, "Connection refused"},
        {"-1 (Socket closed) at x", true, -1, "Socket closed"},
        {"1 (a (nested) text) at y", true, 1, "a (nested) text"},
        {"(Connection refused) at x", false, 0, ""},
        {"111 Connection refused", false, 0, ""},
        {"111 (no where)", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int code = 0;
        ryString error;
        EXPECT_EQ(c.technical, UserMessage::IsTechnical(ryString(c.text), code, error));
        // code and error are checked only for recognised texts; what IsTechnical leaves in them
        // after returning false is not tested.
        if (c.technical) {
            EXPECT_EQ(c.code, code);
            EXPECT_STREQ(c.error, error.GetText());
        }
    }
}
