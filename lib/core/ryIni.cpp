/*
 * Reads and rewrites the in-memory INI text line by line. ForEachLine splits the text at line
 * feeds, and Classify labels each line as a comment, header, key or other line. FindKey walks
 * those lines to find the mOccurrence-th matching key of a section and the place where a new key
 * would go. Each change builds a new text by copying every line, altering the lines concerned,
 * then hands it to Store, which takes it as mText only once the file has been replaced. Values
 * pass through Encode when written and Decode when read. Public operations hold mMutex, and
 * FindKey and Store rely on the caller holding it.
 */
#include "ryIni.h"

#include "ryException.h"

#include <cerrno>
#include <cstring>

namespace {

// Only this much of a line is looked at, and a rewrite keeps only this much of each line.
constexpr int32_t kLineLimit = 4095;
// A configuration file may hold saved secrets: only its owner may read a new one.
constexpr mode_t kNewFileMode = 0600;

// Takes '\r' as well, so a CRLF line loses its '\r' wherever a value or a copied line is trimmed
// at its end.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only spaces and tabs are trimmed around the '=' of a key line.
bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// ASCII only; bytes above 127 compare as they are, whatever the locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length is checked first, so memcmp never reads past the stored text, and an empty wanted
// text matches only an empty stored one.
bool SameBytes(const ryString& stored, const char* wanted, size_t wantedLength) {
    return static_cast<size_t>(stored.GetLength()) == wantedLength &&
           std::memcmp(stored.GetText(), wanted, wantedLength) == 0;
}

// Without exact, "Port" matches "PORT", but both must have the same length.
bool SameKey(const ryString& stored, const char* wanted, size_t wantedLength, bool exact) {
    if (exact)
        return SameBytes(stored, wanted, wantedLength);
    if (static_cast<size_t>(stored.GetLength()) != wantedLength)
        return false;
    const char* text = stored.GetText();
    for (size_t i = 0; i < wantedLength; ++i)
        if (LowerAscii(text[i]) != LowerAscii(wanted[i]))
            return false;
    return true;
}

// One line of the text, classified by its first kLineLimit bytes.
struct IniLine {
    // kComment also covers blank lines; kOther is a line without '=' that is not a header, or a
    // '[' without a closing ']'.
    enum Kind { kComment, kHeader, kKey, kOther };

    // Points into the text being walked; start is the line's offset in that text and is how
    // FindKey and the rewrites recognise a line again.
    const char* data = nullptr;
    int32_t start = 0;
    // Bytes looked at, without the line feed.
    int32_t length = 0;
    Kind kind = kOther;
    // The section name of a header, the key of a key line.
    ryString name;
    // The value of a key line as stored (not decoded).
    ryString value;
    // Offset of the first "=" of a key line.
    int32_t equals = -1;
};

// first is the offset of the first non-blank byte. The key runs up to the first '=' and the value
// runs from after it, so the value may hold further '='s. For example, "  port =  80 \r" gives the
// name "port" and the value "80". "= x" gives an empty key.
void ClassifyKeyLine(IniLine& line, int32_t first) {
    const char* data = line.data;
    const void* equals = std::memchr(data, '=', static_cast<size_t>(line.length));
    if (!equals)
        return;
    line.kind = IniLine::kKey;
    line.equals = static_cast<int32_t>(static_cast<const char*>(equals) - data);
    int32_t keyEnd = line.equals;
    while (keyEnd > first && IsSpaceOrTab(data[keyEnd - 1]))
        --keyEnd;
    line.name.Assign(data + first, keyEnd - first);
    int32_t valueStart = line.equals + 1;
    while (valueStart < line.length && IsSpaceOrTab(data[valueStart]))
        ++valueStart;
    int32_t valueEnd = line.length;
    while (valueEnd > valueStart && IsBlank(data[valueEnd - 1]))
        --valueEnd;
    line.value.Assign(data + valueStart, valueEnd - valueStart);
}

// The fields are reset first because ForEachLine reuses one IniLine for every line.
void Classify(IniLine& line) {
    line.kind = IniLine::kOther;
    line.name.Clear();
    line.value.Clear();
    line.equals = -1;
    int32_t first = 0;
    while (first < line.length && IsBlank(line.data[first]))
        ++first;
    if (first == line.length || line.data[first] == ';') {
        line.kind = IniLine::kComment;
        return;
    }
    if (line.data[first] != '[') {
        ClassifyKeyLine(line, first);
        return;
    }
    // The header name is the bytes between '[' and the first ']', not trimmed; anything after ']'
    // is ignored.
    const char* open = line.data + first + 1;
    const void* close = std::memchr(open, ']', static_cast<size_t>(line.length - first - 1));
    if (!close)
        return;
    line.kind = IniLine::kHeader;
    line.name.Assign(open, static_cast<int32_t>(static_cast<const char*>(close) - open));
}

// Calls visit(const IniLine&) for every line of text until it returns false. A last line
// without a line feed counts; an empty rest after the last line feed does not.
template <class Visit>
void ForEachLine(const ryString& text, Visit visit) {
    const char* data = text.GetText();
    int32_t size = text.GetLength();
    IniLine line;
    // start = end + 1 steps over the line feed; "a\n\nb" yields an empty middle line, which
    // Classify takes as a comment.
    for (int32_t start = 0; start < size;) {
        const void* feed = std::memchr(data + start, '\n', static_cast<size_t>(size - start));
        int32_t end = feed ? static_cast<int32_t>(static_cast<const char*>(feed) - data) : size;
        line.data = data + start;
        line.start = start;
        line.length = end - start < kLineLimit ? end - start : kLineLimit;
        Classify(line);
        // Visitors get a const view, since the same IniLine object is refilled for the next line.
        if (!visit(static_cast<const IniLine&>(line)))
            return;
        start = end + 1;
    }
}

// Keeps a trailing '\r' and always adds a line feed, so a last line without one gets it.
void AppendRaw(ryString& out, const IniLine& line) {
    out.Append(line.data, line.length);
    out.Append("\n");
}

// Drops trailing blanks, '\r' included, so any rewrite through this turns CRLF lines into LF
// lines.
void AppendStripped(ryString& out, const IniLine& line) {
    int32_t n = line.length;
    while (n > 0 && IsBlank(line.data[n - 1]))
        --n;
    out.Append(line.data, n);
    out.Append("\n");
}

// The "; " prefix makes Classify read the line as a comment from then on.
void AppendCommented(ryString& out, const IniLine& line) {
    out.Append("; ");
    AppendStripped(out, line);
}

// The key is written as the caller spelled it, so a key matched without case takes the caller's
// casing.
void AppendKeyLine(ryString& out, const char* key, const ryString& encodedValue) {
    out.Append(key);
    out.Append(" = ");
    out.Append(encodedValue);
    out.Append("\n");
}

// '\r' is dropped, a line feed becomes '|', and '^' or '|' gets a '^' in front. For example,
// "a|b\r\nc" becomes "a^|b|c". A null value encodes as empty.
ryString Encode(const char* value) {
    ryString encoded;
    for (const char* c = value ? value : ""; *c; ++c) {
        if (*c == '\r')
            continue;
        if (*c == '\n') {
            encoded.AppendChar('|');
            continue;
        }
        if (*c == '^' || *c == '|')
            encoded.AppendChar('^');
        encoded.AppendChar(*c);
    }
    return encoded;
}

// Reverses Encode: "a^|b|c" gives "a|b\nc". A lone '^' at the end is dropped.
ryString Decode(const ryString& stored) {
    ryString decoded;
    const char* data = stored.GetText();
    int32_t size = stored.GetLength();
    for (int32_t i = 0; i < size; ++i) {
        if (data[i] == '|') {
            decoded.Append("\n");
        } else if (data[i] != '^') {
            decoded.Append(data + i, 1);
        } else if (++i < size) {
            decoded.Append(data + i, 1);
        }
    }
    return decoded;
}

// A null section becomes the section named ".", while "" stands for the lines before the first
// header.
const char* SectionOrDot(const char* section) {
    return section ? section : ".";
}

ryString NumberText(long value) {
    ryString text;
    text.Format("%ld", value);
    return text;
}

// An int key is its decimal text, so key 7 is the key "7".
ryString KeyText(int key) {
    ryString text;
    text.Format("%d", key);
    return text;
}

} // namespace

ryIni::ryIni(const char* fileName, const char* prefix, bool create) {
    Open(fileName, prefix, create);
}

// The path is prefix followed directly by fileName, with no separator added.
void ryIni::Open(const char* fileName, const char* prefix, bool create) {
    ryMutexLocker locker(&mMutex);
    ryString path(prefix);
    path.Append(fileName);
    SetName(path.GetText());
    mOccurrence = 0;
    try {
        Read(mText);
    } catch (const ryException& e) {
        // Only a missing file is made anew: one that exists but cannot be read keeps its
        // settings.
        if (!create || e.GetCode() != ENOENT)
            throw;
        Create("INI-File");
    }
}

// Does nothing until a name has been set. mText is replaced only after the file was written, and a
// failure is rethrown with its error code.
void ryIni::Create(const char* title) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    ryString text;
    text.Format("; %s\n;\n", title ? title : "INI - File");
    try {
        ReplaceContent(text.GetText(), text.GetLength(), kNewFileMode, !mPrivate);
    } catch (const ryException& e) {
        ryString where;
        where.Format("ryIni::Create fopen (%s)", GetName().GetText());
        ThrowError(e.GetCode(), where.GetText());
    }
    mText = text;
}

// Each header decides anew whether the walk is inside the section, so a section that appears twice
// is searched in both places and matches counts across them. insertAt is the first key line met in
// any of its occurrences.
ryIni::KeySearch ryIni::FindKey(const char* section, const char* key, bool exact) const {
    KeySearch result;
    size_t sectionLength = std::strlen(section);
    size_t keyLength = std::strlen(key);
    bool inSection = sectionLength == 0;
    int32_t matches = 0;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.kind == IniLine::kHeader)
            inSection = SameBytes(line.name, section, sectionLength);
        if (!inSection || line.kind != IniLine::kKey)
            return true;
        if (result.insertAt < 0)
            result.insertAt = line.start;
        // With mOccurrence 1 and two matching lines, the first line passes 0 < 1 and is skipped,
        // and the second (1 < 1 is false) is returned.
        if (!SameKey(line.name, key, keyLength, exact) || matches++ < mOccurrence)
            return true;
        result.found = true;
        result.value = line.value;
        result.line = line.start;
        return false;
    });
    return result;
}

ryString ryIni::GetString(const char* section, const char* key, const char* defaultValue,
                          bool create, bool exact) {
    ryMutexLocker locker(&mMutex);
    ryString result(defaultValue);
    // With no text, as before any successful open, the default comes back even when create is set.
    if (mText.IsEmpty())
        return result;
    section = SectionOrDot(section);
    key = key ? key : "";
    KeySearch search = FindKey(section, key, exact);
    if (search.found)
        return Decode(search.value);
    if (!create || !defaultValue)
        return result;
    // A line asked for beyond the existing ones falls back to the first before anything is
    // written, so create never adds a second line for a key already present.
    if (mOccurrence > 0) {
        mOccurrence = 0;
        search = FindKey(section, key, exact);
        if (search.found)
            return Decode(search.value);
    }
    // The default is written encoded, but the returned result is the default as given.
    SetString(section, key, defaultValue);
    return result;
}

ryString ryIni::GetString(const char* section, int key, const char* defaultValue, bool create) {
    return GetString(section, KeyText(key).GetText(), defaultValue, create, false);
}

// A found line is replaced in place. Otherwise the new line goes just before the first key line of
// the section, and a section without any key line gets a header and the key appended at the end.
void ryIni::SetString(const char* section, const char* key, const char* value) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    section = SectionOrDot(section);
    key = key ? key : "";
    ryString encoded = Encode(value);
    KeySearch search = FindKey(section, key, false);
    if (SameBytes(search.value, encoded.GetText(), static_cast<size_t>(encoded.GetLength())))
        return;
    ryLargeString text;
    ForEachLine(mText, [&](const IniLine& line) {
        if (search.found && line.start == search.line) {
            AppendKeyLine(text, key, encoded);
            return true;
        }
        if (!search.found && line.start == search.insertAt)
            AppendKeyLine(text, key, encoded);
        // Every other line is copied stripped of trailing blanks.
        AppendStripped(text, line);
        return true;
    });
    if (!search.found && search.insertAt < 0) {
        text.Append("[");
        text.Append(section);
        text.Append("]\n");
        AppendKeyLine(text, key, encoded);
    }
    // On failure Store only logs the error, so the caller sees no error and mText stays as it was.
    Store(text, "ryIni::SetString");
}

void ryIni::SetString(const char* section, int key, const char* value) {
    SetString(section, KeyText(key).GetText(), value);
}

void ryIni::SetInt(const char* section, const char* key, int value) {
    SetString(section, key, NumberText(value).GetText());
}

void ryIni::SetInt(const char* section, int key, int value) {
    SetInt(section, KeyText(key).GetText(), value);
}

void ryIni::SetLong(const char* section, const char* key, long value) {
    SetString(section, key, NumberText(value).GetText());
}

void ryIni::SetLong(const char* section, int key, long value) {
    SetLong(section, KeyText(key).GetText(), value);
}

// Stored as "1" or "0".
void ryIni::SetBool(const char* section, const char* key, bool value) {
    SetString(section, key, value ? "1" : "0");
}

void ryIni::SetBool(const char* section, int key, bool value) {
    SetBool(section, KeyText(key).GetText(), value);
}

void ryIni::SetDouble(const char* section, const char* key, double value) {
    ryString text;
    // "%f" gives six decimals: 2.5 is stored as "2.500000".
    text.Format("%f", value);
    SetString(section, key, text.GetText());
}

void ryIni::SetDouble(const char* section, int key, double value) {
    SetDouble(section, KeyText(key).GetText(), value);
}

// Only the first matching line goes, since the occurrence is reset to 0; the key is compared
// without case.
void ryIni::DeleteKey(const char* section, const char* key, bool commentOut) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    KeySearch search = FindKey(SectionOrDot(section), key ? key : "", false);
    if (!search.found)
        return;
    ryLargeString text;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.start != search.line)
            AppendStripped(text, line);
        else if (commentOut)
            AppendCommented(text, line);
        return true;
    });
    Store(text, "ryIni::DeleteKey");
}

void ryIni::DeleteSection(const char* section, bool commentOut) {
    DeleteSections(SectionOrDot(section), false, commentOut);
}

// With subsections, "a" matches "a" and "a.b" but not "ab". Every header, key and other line
// inside a match is dropped or commented out. Lines before the first header are never inside one.
void ryIni::DeleteSections(const char* section, bool withSubsections, bool commentOut) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    size_t sectionLength = std::strlen(section);
    auto matches = [&](const ryString& name) {
        if (SameBytes(name, section, sectionLength))
            return true;
        return withSubsections && static_cast<size_t>(name.GetLength()) > sectionLength &&
               std::memcmp(name.GetText(), section, sectionLength) == 0 &&
               name.CharAt(static_cast<int32_t>(sectionLength)) == '.';
    };
    bool inSection = false;
    bool changed = false;
    ryLargeString text;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.kind == IniLine::kHeader)
            inSection = matches(line.name);
        // Comment and blank lines are copied even inside a deleted section.
        if (!inSection || line.kind == IniLine::kComment) {
            AppendStripped(text, line);
            return true;
        }
        changed = true;
        if (commentOut)
            AppendCommented(text, line);
        return true;
    });
    // No line matched, so the file is left untouched.
    if (changed)
        Store(text, "ryIni::DeleteSection");
}

// Every header named exactly oldName becomes "[newName]" (null: "."). Lines are copied raw, so
// trailing '\r's and blanks survive here, and text after a header's ']' is lost.
void ryIni::RenameSection(const char* oldName, const char* newName) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    oldName = SectionOrDot(oldName);
    size_t oldLength = std::strlen(oldName);
    bool changed = false;
    ryLargeString text;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.kind != IniLine::kHeader || !SameBytes(line.name, oldName, oldLength)) {
            AppendRaw(text, line);
            return true;
        }
        changed = true;
        text.Append("[");
        text.Append(SectionOrDot(newName));
        text.Append("]\n");
        return true;
    });
    if (changed)
        Store(text, "ryIni::RenameSection");
}

void ryIni::RenameKey(const char* section, const char* key, const char* newKey) {
    ryMutexLocker locker(&mMutex);
    if (GetName().IsEmpty())
        return;
    mOccurrence = 0;
    KeySearch search = FindKey(SectionOrDot(section), key ? key : "", false);
    if (!search.found)
        return;
    ryLargeString text;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.start != search.line) {
            AppendRaw(text, line);
            return true;
        }
        // The new line is newKey, a space, then everything from the '=' on, so "port = 80" renamed
        // to "tcp" gives "tcp = 80". Blanks before the old key are dropped.
        text.Append(newKey);
        text.Append(" ");
        text.Append(line.data + line.equals, line.length - line.equals);
        text.Append("\n");
        return true;
    });
    Store(text, "ryIni::RenameKey");
}

// Stops at the first header with exactly that name; empty text gives false.
bool ryIni::SectionExists(const char* section) {
    ryMutexLocker locker(&mMutex);
    section = SectionOrDot(section);
    size_t sectionLength = std::strlen(section);
    bool exists = false;
    ForEachLine(mText, [&](const IniLine& line) {
        exists = line.kind == IniLine::kHeader && SameBytes(line.name, section, sectionLength);
        return !exists;
    });
    return exists;
}

void ryIni::GetSectionNames(ryStringList& names) {
    ryMutexLocker locker(&mMutex);
    names.Clear();
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.kind == IniLine::kHeader)
            names.Append(line.name);
        return true;
    });
}

// The prefix is the path plus a dot ("a.b" gives "a.b."; the top gives "", so every section
// counts). With prefix "a.", the sections "a.x", "a.x.y" and "a.z" yield "x" and "z". An empty
// child, as in "a..b", is skipped.
void ryIni::GetSectionNames(const ryIniTreePosition& position, ryStringList& names) {
    ryMutexLocker locker(&mMutex);
    ryStringList all;
    GetSectionNames(all);
    names.Clear();
    ryString prefix = position.GetSectionName("");
    for (const ryString* section : all) {
        if (section->GetLength() <= prefix.GetLength() ||
            std::memcmp(section->GetText(), prefix.GetText(), size_t(prefix.GetLength())) != 0)
            continue;
        ryString child;
        const char* rest = section->GetText() + prefix.GetLength();
        const void* dot = std::memchr(rest, '.', size_t(section->GetLength() - prefix.GetLength()));
        child.Assign(rest, dot ? static_cast<int32_t>(static_cast<const char*>(dot) - rest)
                               : section->GetLength() - prefix.GetLength());
        if (!child.IsEmpty() && names.GetMemberPosition(child) < 0)
            names.Append(child);
    }
}

void ryIni::GetKeyNames(const char* section, ryStringList& keys) {
    ryStringList values;
    CollectSection(section, keys, values);
}

// seen starts true for the empty name, so the first header ends the walk. Otherwise the walk ends
// at the first header after the section has been found. Values are collected as stored, not
// decoded.
void ryIni::CollectSection(const char* section, ryStringList& keys, ryStringList& values) {
    ryMutexLocker locker(&mMutex);
    keys.Clear();
    values.Clear();
    section = SectionOrDot(section);
    size_t sectionLength = std::strlen(section);
    bool inSection = sectionLength == 0;
    bool seen = inSection;
    ForEachLine(mText, [&](const IniLine& line) {
        if (line.kind == IniLine::kHeader) {
            // Only the first occurrence of the section counts.
            if (seen)
                return false;
            inSection = seen = SameBytes(line.name, section, sectionLength);
            return true;
        }
        if (inSection && line.kind == IniLine::kKey) {
            keys.Append(line.name);
            values.Append(line.value);
        }
        return true;
    });
}

// Not range-checked; a negative index finds the first line, as 0 does.
void ryIni::SetOccurrence(int32_t index) {
    ryMutexLocker locker(&mMutex);
    mOccurrence = index;
}

ryString ryIni::GetContent() const {
    ryMutexLocker locker(&mMutex);
    return mText;
}

// mText changes only after ReplaceContent returns, so a failed write leaves the text matching the
// file.
void ryIni::Store(const ryString& text, const char* context) {
    try {
        ReplaceContent(text.GetText(), text.GetLength(), kNewFileMode, !mPrivate);
        mText = text;
    } catch (const ryException& e) {
        LogException(0, e, "%s(%s)", context, GetName().GetText());
    }
}
