#pragma once

#include "ryString.h"

// One named text field of a message. Numbers are stored as their decimal text.
class ryField {
public:
    ryField() = default;
    ryField(const char* name, const char* value) : mName(name), mValue(value) {}
    ryField(const ryField& other) = default;
    ryField& operator=(const ryField& other) = default;
    virtual ~ryField() = default;

    // Not for a field inside a ryFieldList, which finds it by the name it was added with.
    void SetName(const char* name) { mName = name; }
    void SetValue(const char* value) { mValue = value; }
    // The first n bytes of value.
    void SetValue(const char* value, int32_t n) { mValue.Assign(value, n); }
    const ryString& GetName() const { return mName; }
    const ryString& GetValue() const { return mValue; }

    // Puts "name=value" into the process environment. putenv keeps the block, so it is never
    // freed; only call this between fork and exec or for variables set once.
    void PutEnv() const;

private:
    ryString mName;
    ryString mValue;
};
