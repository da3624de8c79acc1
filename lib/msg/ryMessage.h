#pragma once

#include "ryFieldList.h"

// A name plus ordered text fields: what the dialog, the workers and the peers exchange.
// Text form: name, then TAB field name TAB value for every field; no escaping, so senders keep
// TABs and form feeds out of values. Messages are values: queues and events hold copies.
class ryMessage : public ryFieldList {
public:
    static constexpr char kSeparator = '\t';

    ryMessage() = default;
    explicit ryMessage(const ryString& name);
    // Parses the text form, so a text without TAB gives just the name.
    explicit ryMessage(const char* text);
    ryMessage(const ryMessage& other) = default;
    ryMessage& operator=(const ryMessage& other);

    void SetName(const char* name);
    void SetName(const ryString& name) { SetName(name.GetText()); }
    const ryString& GetName() const { return mName; }
    bool IsNamed(const char* name) const { return mName == name; }

    // Stamped by the message queue when the message is posted; not part of the text form.
    int32_t GetSequence() const { return mSequence; }
    void SetSequence(int32_t sequence) { mSequence = sequence; }

    void Clear();
    void Parse(const char* text, char separator1 = kSeparator, char separator2 = kSeparator);
    // Parses received bytes as the C text form above, which ends at a NUL byte. A message text
    // holds none: false when these bytes do (the message then holds what came before it), so
    // that a receiver can refuse the message instead of acting on a part of it.
    bool Parse(const ryString& text, char separator1 = kSeparator, char separator2 = kSeparator);
    void ToText(ryString& out) const;
    ryString ToText() const;

private:
    void ParseBytes(const char* text, int32_t length, char separator1, char separator2);

    ryString mScratch;
    ryString mName;
    int32_t mSequence = 0;
};
