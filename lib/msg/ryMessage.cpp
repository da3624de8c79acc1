#include "ryMessage.h"

#include <cstring>

ryMessage::ryMessage(const ryString& name) {
    SetName(name.GetText());
}

ryMessage::ryMessage(const char* text) {
    Parse(text);
}

ryMessage& ryMessage::operator=(const ryMessage& other) {
    if (this != &other) {
        ryFieldList::operator=(other);
        mName = other.mName;
        mSequence = other.mSequence;
    }
    return *this;
}

void ryMessage::SetName(const char* name) {
    mName = name;
    mName.ReplaceChar('\t', ' ');
}

void ryMessage::Clear() {
    ryFieldList::Clear();
    mName.Clear();
}

namespace {

// The first separator at or after from, or null.
const char* NextSeparator(const char* from, const char* end, char separator1, char separator2) {
    if (separator1 == separator2)
        return static_cast<const char*>(memchr(from, separator1, size_t(end - from)));
    for (; from < end; ++from)
        if (*from == separator1 || *from == separator2)
            return from;
    return nullptr;
}

} // namespace

void ryMessage::Parse(const char* text, char separator1, char separator2) {
    ParseBytes(text, text ? int32_t(strlen(text)) : 0, separator1, separator2);
}

bool ryMessage::Parse(const ryString& text, char separator1, char separator2) {
    const char* bytes = text.GetText();
    const char* nul = static_cast<const char*>(memchr(bytes, 0, size_t(text.GetLength())));
    ParseBytes(bytes, nul ? int32_t(nul - bytes) : text.GetLength(), separator1, separator2);
    return nul == nullptr;
}

void ryMessage::ParseBytes(const char* text, int32_t length, char separator1, char separator2) {
    // Copied before the fields go: text may be one of this message's own values.
    mScratch.Assign(text, length);
    mScratch.AppendChar(separator1);
    ryFieldList::Clear();
    mName.Clear();

    const char* end = mScratch.GetText() + mScratch.GetLength();
    const char* stop = NextSeparator(mScratch.GetText(), end, separator1, separator2);
    if (!stop)
        return;
    mName.Assign(mScratch.GetText(), int32_t(stop - mScratch.GetText()));

    // Tokens alternate between a field name and its value; a last name without value is
    // dropped. SetField keeps the first field of a repeated name, with the last value.
    ryString fieldName;
    bool haveName = false;
    for (const char* token = stop + 1;
         (stop = NextSeparator(token, end, separator1, separator2)) != nullptr; token = stop + 1) {
        if (haveName)
            SetField(fieldName.GetText(), token, int32_t(stop - token));
        else
            fieldName.Assign(token, int32_t(stop - token));
        haveName = !haveName;
    }
}

void ryMessage::ToText(ryString& out) const {
    // Sized once: a message of many fields would otherwise grow the text step by step.
    int64_t length = mName.GetLength();
    for (const ryField* field : GetFields())
        length += 2 + field->GetName().GetLength() + field->GetValue().GetLength();
    out = mName;
    if (length < INT32_MAX)
        out.Reserve(int32_t(length));
    for (const ryField* field : GetFields()) {
        out.AppendChar(kSeparator);
        out.Append(field->GetName());
        out.AppendChar(kSeparator);
        out.Append(field->GetValue());
    }
}

ryString ryMessage::ToText() const {
    ryString out;
    ToText(out);
    return out;
}
