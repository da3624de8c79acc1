/*
 * Builds one journal line as a growing JSON text. The constructors open the object with the time
 * and the event, each Add call appends a comma, the quoted name, a colon and the value, and
 * GetLine closes it. Every text goes through Quote, which cuts it, escapes it and widens Latin-1
 * bytes to UTF-8. Every field name is first checked by IsSecretName, and a match replaces the
 * value with the withheld text.
 */
#include "ryJournalRecord.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Matched against whole lowercase words only, so "keyboard" or "tokens" are not secret.
const char* const kSecretWords[] = {"password", "passwd", "passphrase", "pwd",        "pin", "key",
                                    "secret",   "token",  "credential", "credentials"};
const char* const kCutMark = "...(cut)";

bool IsSecretWord(const std::string& word) {
    for (const char* secret : kSecretWords)
        if (word == secret)
            return true;
    return false;
}

void AppendLatin1AsUtf8(std::string& out, unsigned char c) {
    // Latin-1 byte 0xFC becomes 0xC3 0xBC: the top two bits go into the lead byte, the low six
    // into the continuation byte.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
}

} // namespace

ryJournalRecord::ryJournalRecord(const char* event) : ryJournalRecord(event, NowMs()) {}

ryJournalRecord::ryJournalRecord(const char* event, int64_t unixMs) {
    mText = "{\"time\":\"" + FormatTime(unixMs) + "\",\"event\":" + Quote(event);
}

ryJournalRecord& ryJournalRecord::Add(const char* name, const char* text) {
    AddName(name);
    // The name is still written; only its value is replaced.
    mText += Quote(IsSecretName(name) ? kWithheld : text);
    return *this;
}

ryJournalRecord& ryJournalRecord::AddNumber(const char* name, int64_t number) {
    // A number or flag under a secret name is written as the quoted withheld text instead.
    if (IsSecretName(name))
        return Add(name, kWithheld);
    AddName(name);
    mText += std::to_string(number);
    return *this;
}

ryJournalRecord& ryJournalRecord::AddFlag(const char* name, bool value) {
    if (IsSecretName(name))
        return Add(name, kWithheld);
    AddName(name);
    mText += value ? "true" : "false";
    return *this;
}

void ryJournalRecord::AddName(const char* name) {
    mText += ',';
    mText += Quote(name);
    mText += ':';
}

bool ryJournalRecord::IsSecretName(const char* name) {
    std::string word;
    char previous = 0;
    for (const char* c = name;; ++c) {
        // Words split at separators and where an uppercase letter follows a lowercase one.
        // "apiKey" yields "api" then "key" and is secret, while "APIKey" stays the single word
        // "apikey" and is not.
        bool boundary = *c == 0 || *c == '_' || *c == '-' || *c == '.' || *c == ' ' ||
                        (isupper((unsigned char)*c) && islower((unsigned char)previous));
        if (boundary) {
            if (IsSecretWord(word))
                return true;
            word.clear();
        }
        if (*c == 0)
            return false;
        // Digits and other marks are dropped without splitting a word, so "pin2" still yields
        // "pin".
        if (isalpha((unsigned char)*c))
            word += char(tolower((unsigned char)*c));
        previous = *c;
    }
}

std::string ryJournalRecord::FormatTime(int64_t unixMs) {
    time_t seconds = time_t(unixMs / 1000);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[80];
    snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(unixMs % 1000));
    return text;
}

int64_t ryJournalRecord::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Latin-1 always, not the process's code page (ryCodepage): a text may be bytes a peer sent,
// and read as anything else they could make the line invalid UTF-8 and spoil the record.
std::string ryJournalRecord::Quote(const char* text) {
    std::string out = "\"";
    // A null text becomes an empty JSON string.
    size_t length = text ? strlen(text) : 0;
    // The cut counts input bytes; escapes and UTF-8 make the written text longer.
    size_t shown = length > kMaxText ? kMaxText : length;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            AppendLatin1AsUtf8(out, c);
        } else {
            out += char(c);
        }
    }
    if (shown < length)
        out += kCutMark;
    return out + "\"";
}
