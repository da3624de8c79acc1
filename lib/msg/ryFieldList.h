#pragma once

#include "ryField.h"
#include "ryList.h"

#include <cstdint>
#include <vector>

// An ordered list of named text fields; a name occurs at most once. Names compare without
// ASCII case unless the list was made case-sensitive. Long lists (a peer may send thousands of
// fields in one message) find names through a hash index, so filling a list stays linear.
// A field's name must not change while it is in a list: rename by removing and setting.
class ryFieldList {
public:
    // From this many fields on, names are looked up through the index; below, a scan is
    // cheaper than hashing.
    static constexpr int32_t kIndexFrom = 16;

    explicit ryFieldList(bool caseSensitiveNames = false) : mCaseSensitive(caseSensitiveNames) {}
    ryFieldList(const ryFieldList& other);
    // Copies the fields; the rule for names stays this list's own.
    ryFieldList& operator=(const ryFieldList& other);
    virtual ~ryFieldList() = default;

    // Replaces the value of an existing field in place, or appends a new field.
    void SetField(const char* name, const char* value);
    // The same with the first valueLength bytes of value.
    void SetField(const char* name, const char* value, int32_t valueLength);
    void SetField(const ryString& name, const ryString& value) {
        SetField(name.GetText(), value.GetText(), value.GetLength());
    }
    void SetField(const ryField& field) { SetField(field.GetName(), field.GetValue()); }
    void SetLongField(const char* name, long value);
    void SetLongLongField(const char* name, long long value);

    ryField* FindField(const char* name) const;
    // The value, or a shared empty string that callers must not modify.
    const ryString& GetField(const char* name) const;
    bool HasField(const char* name) const { return FindField(name) != nullptr; }
    void RemoveField(const char* name);
    void Clear();
    int32_t GetFieldCount() const { return mFields.GetCount(); }
    bool IsCaseSensitive() const { return mCaseSensitive; }

    // Iteration through the list's cursor.
    void GetFirstField() { mFields.GetFirst(); }
    ryField* GetNextField() { return mFields.GetNext(); }
    bool GetNextField(ryField*& field) { return (field = mFields.GetNext()) != nullptr; }
    // Read-only walk that leaves the cursor alone.
    const ryList<ryField>& GetFields() const { return mFields; }

private:
    // One place of the open-addressing index; field null: free.
    struct Slot {
        uint32_t hash;
        ryField* field;
    };

    bool NameMatches(const ryString& fieldName, const char* name) const;
    // Equal for names that match under the list's rule.
    uint32_t HashOf(const char* name) const;
    ryField* Append(const char* name);
    // Drops the index of a short list, (re)builds it for a long one.
    void RebuildIndex();
    void Place(ryField* field, uint32_t hash);

    ryList<ryField> mFields;
    bool mCaseSensitive;
    // Empty while the list is shorter than kIndexFrom; otherwise a power of two at least twice
    // the number of fields, so that probe runs stay short.
    std::vector<Slot> mIndex;
};
