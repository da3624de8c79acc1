#pragma once

#include "ryField.h"
#include "ryList.h"

// An ordered list of named text fields; a name occurs at most once. Names compare without
// ASCII case unless the list was made case-sensitive.
class ryFieldList {
public:
    explicit ryFieldList(bool caseSensitiveNames = false) : mCaseSensitive(caseSensitiveNames) {}
    ryFieldList(const ryFieldList& other) = default;
    ryFieldList& operator=(const ryFieldList& other);
    virtual ~ryFieldList() = default;

    // Replaces the value of an existing field in place, or appends a new field.
    void SetField(const char* name, const char* value);
    void SetField(const ryString& name, const ryString& value) {
        SetField(name.GetText(), value.GetText());
    }
    void SetField(const ryField& field) { SetField(field.GetName(), field.GetValue()); }
    void SetLongField(const char* name, long value);
    void SetLongLongField(const char* name, long long value);

    ryField* FindField(const char* name) const;
    // The value, or a shared empty string that callers must not modify.
    const ryString& GetField(const char* name) const;
    bool HasField(const char* name) const { return FindField(name) != nullptr; }
    void RemoveField(const char* name);
    void Clear() { mFields.Clear(); }
    int32_t GetFieldCount() const { return mFields.GetCount(); }
    bool IsCaseSensitive() const { return mCaseSensitive; }

    // Iteration through the list's cursor.
    void GetFirstField() { mFields.GetFirst(); }
    ryField* GetNextField() { return mFields.GetNext(); }
    bool GetNextField(ryField*& field) { return (field = mFields.GetNext()) != nullptr; }
    // Read-only walk that leaves the cursor alone.
    const ryList<ryField>& GetFields() const { return mFields; }

private:
    bool NameMatches(const ryString& fieldName, const char* name) const;

    ryList<ryField> mFields;
    bool mCaseSensitive;
};
