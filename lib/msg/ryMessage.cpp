#include "ryMessage.h"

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

void ryMessage::Parse(const char* text, char separator1, char separator2) {
    Clear();
    mScratch = text;
    mScratch.AppendChar(separator1);

    const char* cursor = mScratch.GetText();
    const char* end = cursor + mScratch.GetLength();
    auto isSeparator = [&](char c) { return c == separator1 || c == separator2; };

    const char* token = cursor;
    while (cursor < end && !isSeparator(*cursor))
        ++cursor;
    if (cursor == end)
        return;
    mName.Assign(token, int32_t(cursor - token));

    ryString fieldName;
    bool haveName = false;
    for (token = ++cursor; cursor < end; ++cursor) {
        if (!isSeparator(*cursor))
            continue;
        if (!haveName) {
            fieldName.Assign(token, int32_t(cursor - token));
        } else {
            ryString value;
            value.Assign(token, int32_t(cursor - token));
            SetField(fieldName, value);
        }
        haveName = !haveName;
        token = cursor + 1;
    }
}

void ryMessage::ToText(ryString& out) const {
    out = mName;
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
