#include "ryGermanCollation.h"

#include <cstring>

namespace {

// Folds of the Latin-1 letters 0xC0-0xFF, upper half first; "" keeps the byte (the signs
// "\xd7" and "\xf7"). A table rather than rules, so that each letter can be checked by eye.
const char* const kLatin1Folds[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",  // C0-CF
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss", // D0-DF
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",  // E0-EF
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",  // F0-FF
};

// Below every byte that Fold gives (control bytes become blanks), so a text sorts before every
// longer text that it begins.
const char kTieSeparator = '\x01';

void AppendFolded(ryString& folded, unsigned char c) {
    if (c < 0x20)
        folded.AppendChar(' ');
    else if (c >= 'A' && c <= 'Z')
        folded.AppendChar(char(c - 'A' + 'a'));
    else if (c >= 0xC0 && *kLatin1Folds[c - 0xC0])
        folded.Append(kLatin1Folds[c - 0xC0]);
    else
        folded.AppendChar(char(c));
}

} // namespace

ryString ryGermanCollation::Fold(const ryString& text) {
    ryString folded;
    const char* bytes = text.GetText();
    for (int32_t i = 0; i < text.GetLength(); ++i)
        AppendFolded(folded, static_cast<unsigned char>(bytes[i]));
    return folded;
}

ryString ryGermanCollation::SortKey(const ryString& text) {
    ryString key = Fold(text);
    key.AppendChar(kTieSeparator);
    key.Append(text);
    return key;
}

int ryGermanCollation::Compare(const ryString& a, const ryString& b) {
    ryString keyA = SortKey(a);
    ryString keyB = SortKey(b);
    int32_t shorter = keyA.GetLength() < keyB.GetLength() ? keyA.GetLength() : keyB.GetLength();
    // The terminator takes part, so a key that begins the other sorts first.
    return std::memcmp(keyA.GetText(), keyB.GetText(), size_t(shorter) + 1);
}

bool ryGermanCollation::Contains(const ryString& text, const ryString& part) {
    return part.IsEmpty() || Fold(text).Find(Fold(part).GetText()) >= 0;
}
