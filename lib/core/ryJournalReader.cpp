/*
 * Parses the lines a journal writes back into maps of field name to text. A Cursor walks one line,
 * skipping spaces and tabs between tokens and giving up at the first byte that does not fit.
 * ParseLine drives it through an opening brace, name-colon-value pairs split by commas, and a
 * closing brace with nothing after it. ReadFile hands each line of a file to ParseLine and adds to
 * good and bad counts that are never reset between calls.
 */
#include "ryJournalReader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// A cursor over one line; every reader returns false at the first byte that does not fit.
class Cursor {
public:
    // Holds a reference, so the line must outlive the cursor.
    explicit Cursor(const std::string& text) : mText(text) {}

    void SkipBlanks() {
        while (mAt < mText.size() && (mText[mAt] == ' ' || mText[mAt] == '\t'))
            ++mAt;
    }
    bool Take(char c) {
        SkipBlanks();
        if (mAt >= mText.size() || mText[mAt] != c)
            return false;
        ++mAt;
        return true;
    }
    bool AtEnd() {
        SkipBlanks();
        return mAt == mText.size();
    }
    bool ReadString(std::string& out) {
        if (!Take('"'))
            return false;
        out.clear();
        while (mAt < mText.size()) {
            char c = mText[mAt++];
            if (c == '"')
                return true;
            // A raw control byte ends the parse; Quote writes every such byte escaped.
            if ((unsigned char)c < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash at the very end of the line leaves no escape letter and fails.
            if (mAt >= mText.size() || !ReadEscape(mText[mAt++], out))
                return false;
        }
        return false;
    }
    bool ReadValue(std::string& out) {
        SkipBlanks();
        if (mAt < mText.size() && mText[mAt] == '"')
            return ReadString(out);
        for (const char* word : {"true", "false", "null"}) {
            // At the end of the text nothing compares equal, so an empty remainder falls through
            // to ReadInteger and fails there.
            if (mText.compare(mAt, strlen(word), word) == 0) {
                out = word;
                mAt += strlen(word);
                return true;
            }
        }
        return ReadInteger(out);
    }

private:
    bool ReadEscape(char c, std::string& out) {
        static const char kPlain[] = "\"\\/bfnrt";
        static const char kMeant[] = "\"\\/\b\f\n\r\t";
        // A zero byte is kept away from strchr, which would match the terminator; each plain
        // letter maps to the byte at the same index of kMeant.
        if (const char* at = c ? strchr(kPlain, c) : nullptr) {
            out += kMeant[at - kPlain];
            return true;
        }
        // Only a u followed by four hex digits is left; any other letter fails.
        if (c != 'u' || mAt + 4 > mText.size())
            return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = mText[mAt++];
            int digit = isdigit((unsigned char)h) ? h - '0'
                        : (h >= 'a' && h <= 'f')  ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F')  ? h - 'A' + 10
                                                  : -1;
            if (digit < 0)
                return false;
            code = code * 16 + unsigned(digit);
        }
        // The journal escapes only control characters; others are taken as one code unit of
        // the Basic Multilingual Plane.
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        return true;
    }
    bool ReadInteger(std::string& out) {
        size_t start = mAt;
        if (mAt < mText.size() && mText[mAt] == '-')
            ++mAt;
        size_t digits = mAt;
        while (mAt < mText.size() && isdigit((unsigned char)mText[mAt]))
            ++mAt;
        // A lone minus sign, or more than 19 digits, is refused.
        if (mAt == digits || mAt - digits > 19)
            return false;
        out = mText.substr(start, mAt - start);
        return true;
    }

    const std::string& mText;
    size_t mAt = 0;
};

} // namespace

bool ryJournalReader::ParseLine(const std::string& line, Fields& fields) {
    // Cleared first, but a failed parse may leave fields partly filled.
    fields.clear();
    Cursor cursor(line);
    if (!cursor.Take('{'))
        return false;
    // An empty object is a record with no fields.
    if (cursor.Take('}'))
        return cursor.AtEnd();
    std::string name, value;
    do {
        if (!cursor.ReadString(name) || !cursor.Take(':') || !cursor.ReadValue(value))
            return false;
        // A name given twice makes the whole line invalid.
        if (!fields.emplace(name, value).second)
            return false;
    } while (cursor.Take(','));
    return cursor.Take('}') && cursor.AtEnd();
}

bool ryJournalReader::ReadFile(const char* path, const Visitor& visit, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    Fields fields;
    while (std::getline(in, line)) {
        // A last line without a line feed is read too, so a record cut short is counted bad.
        if (ParseLine(line, fields)) {
            ++mGood;
            visit(fields);
        } else if (!line.empty()) {
            ++mBad;
        }
    }
    return true;
}
