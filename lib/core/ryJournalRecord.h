#pragma once

#include "ryString.h"

#include <cstdint>
#include <string>

// One record of an audit journal: a JSON object on one line, its first fields the time (UTC,
// ISO 8601 with milliseconds) and the event's name, then the fields in the order they were
// added. Texts arrive as the rest of the program keeps them (Latin-1) and are written as
// UTF-8; control characters are escaped, and a text longer than kMaxText is cut and marked.
// A journal is no place for a credential: a field whose name says it holds one (a password,
// PIN, key, secret or token) is written as "(withheld)", whatever it was given.
// Threads: one at a time.
class ryJournalRecord {
public:
    // The longest text of one field, in bytes as given.
    static constexpr size_t kMaxText = 4096;
    static constexpr const char* kWithheld = "(withheld)";

    // A record of the event at the present time.
    explicit ryJournalRecord(const char* event);
    // A record at unixMs (milliseconds since 1970, UTC): for tests and readers of old records.
    ryJournalRecord(const char* event, int64_t unixMs);

    ryJournalRecord& Add(const char* name, const char* text);
    ryJournalRecord& Add(const char* name, const std::string& text) {
        return Add(name, text.c_str());
    }
    ryJournalRecord& Add(const char* name, const ryString& text) {
        return Add(name, text.GetText());
    }
    ryJournalRecord& AddNumber(const char* name, int64_t number);
    ryJournalRecord& AddFlag(const char* name, bool value);

    // The whole line, ending in a line feed.
    std::string GetLine() const { return mText + "}\n"; }

    // Whether a field of this name would hold a credential: one of its words (split at '_',
    // '-' and case changes) is password, passwd, passphrase, pwd, pin, key, secret, token or
    // credential(s).
    static bool IsSecretName(const char* name);
    // "2026-12-13T23:05:01.042Z"
    static std::string FormatTime(int64_t unixMs);
    static int64_t NowMs();
    // text as a JSON string (quotes included): Latin-1 in, UTF-8 out.
    static std::string Quote(const char* text);

private:
    void AddName(const char* name);

    std::string mText;
};
