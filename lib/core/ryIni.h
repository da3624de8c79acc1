#pragma once

#include "ryFile.h"
#include "ryIniTreePosition.h"
#include "ryMutex.h"
#include "ryString.h"
#include "ryStringList.h"

#include <cstdint>

// A configuration file of "[section]" headers and "key = value" lines, held in memory as the
// whole text. Reads search the text; every change rewrites the file at once (replacing it
// atomically) with one line changed, added or removed and keeps everything else in place.
// Values are stored on one line: a line feed becomes "|", "^" and "|" are escaped with "^".
// Any thread may call any operation: each holds mMutex throughout. Two objects on the same
// file are not coordinated.
class ryIni : public ryFile {
public:
    ryIni() = default;
    ryIni(const char* fileName, const char* prefix, bool create);

    // prefix (may be null) is put in front of the file name as it stands. Without create a
    // read failure is thrown; with create a missing file is made by Create("INI-File").
    void Open(const char* fileName, const char* prefix, bool create);
    // Writes a new file of two comment lines, "; " and the title (null: "INI - File"), and ";".
    void Create(const char* title);
    // For files that hold secrets: every write leaves the file readable by its owner alone
    // (0600), also one that existed before with wider permissions. Otherwise an existing file
    // keeps its permission bits.
    void SetPrivate(bool on) { mPrivate = on; }

    // The value of the key in the section, or defaultValue. With create and a defaultValue a
    // missing key is written with it. exact = false compares keys without ASCII case.
    ryString GetString(const char* section, const char* key, const char* defaultValue = nullptr,
                       bool create = false, bool exact = true);
    ryString GetString(const char* section, int key, const char* defaultValue = nullptr,
                       bool create = false);

    // Keys compare without ASCII case; a value equal to the stored one writes nothing.
    void SetString(const char* section, const char* key, const char* value);
    void SetString(const char* section, int key, const char* value);
    void SetInt(const char* section, const char* key, int value);
    void SetInt(const char* section, int key, int value);
    void SetLong(const char* section, const char* key, long value);
    void SetLong(const char* section, int key, long value);
    void SetBool(const char* section, const char* key, bool value);
    void SetBool(const char* section, int key, bool value);
    void SetDouble(const char* section, const char* key, double value);
    void SetDouble(const char* section, int key, double value);

    void DeleteKey(const char* section, const char* key, bool commentOut = false);
    // Every occurrence of the section, from its header up to the next; comment lines stay.
    void DeleteSection(const char* section, bool commentOut = false);
    void RenameSection(const char* oldName, const char* newName);
    void RenameKey(const char* section, const char* key, const char* newKey);

    bool SectionExists(const char* section);
    // All headers in file order, repeats included.
    void GetSectionNames(ryStringList& names);
    // The keys of the first occurrence of the section.
    void GetKeyNames(const char* section, ryStringList& keys);
    // Fills any field list with Clear() and SetField(name, value) (a ryFieldList) with the
    // keys of the first occurrence of the section and their stored (not decoded) values.
    template <class FieldList>
    void GetSection(const char* section, FieldList& fields) {
        ryStringList keys;
        ryStringList values;
        CollectSection(section, keys, values);
        fields.Clear();
        ryStringList::ConstIterator value = values.begin();
        for (const ryString* key : keys) {
            fields.SetField(*key, **value);
            ++value;
        }
    }

    // Which of several lines with the same key GetString returns (0 = the first); every open
    // and every change resets it.
    void SetOccurrence(int32_t index);
    // A copy of the text as last read or written.
    ryString GetContent() const;

    // The same operations on the section that name denotes at a position in nested sections.
    ryString GetString(const ryIniTreePosition& position, const char* name, const char* key,
                       const char* defaultValue = nullptr, bool create = false, bool exact = true) {
        return GetString(position.GetSectionName(name).GetText(), key, defaultValue, create, exact);
    }
    ryString GetString(const ryIniTreePosition& position, const char* name, int key,
                       const char* defaultValue = nullptr, bool create = false) {
        return GetString(position.GetSectionName(name).GetText(), key, defaultValue, create);
    }
    void SetString(const ryIniTreePosition& position, const char* name, const char* key,
                   const char* value) {
        SetString(position.GetSectionName(name).GetText(), key, value);
    }
    void SetString(const ryIniTreePosition& position, const char* name, int key,
                   const char* value) {
        SetString(position.GetSectionName(name).GetText(), key, value);
    }
    void SetInt(const ryIniTreePosition& position, const char* name, const char* key, int value) {
        SetInt(position.GetSectionName(name).GetText(), key, value);
    }
    void SetInt(const ryIniTreePosition& position, const char* name, int key, int value) {
        SetInt(position.GetSectionName(name).GetText(), key, value);
    }
    void SetLong(const ryIniTreePosition& position, const char* name, const char* key, long value) {
        SetLong(position.GetSectionName(name).GetText(), key, value);
    }
    void SetLong(const ryIniTreePosition& position, const char* name, int key, long value) {
        SetLong(position.GetSectionName(name).GetText(), key, value);
    }
    void SetBool(const ryIniTreePosition& position, const char* name, const char* key, bool value) {
        SetBool(position.GetSectionName(name).GetText(), key, value);
    }
    void SetBool(const ryIniTreePosition& position, const char* name, int key, bool value) {
        SetBool(position.GetSectionName(name).GetText(), key, value);
    }
    void SetDouble(const ryIniTreePosition& position, const char* name, const char* key,
                   double value) {
        SetDouble(position.GetSectionName(name).GetText(), key, value);
    }
    void SetDouble(const ryIniTreePosition& position, const char* name, int key, double value) {
        SetDouble(position.GetSectionName(name).GetText(), key, value);
    }
    void DeleteKey(const ryIniTreePosition& position, const char* name, const char* key,
                   bool commentOut = false) {
        DeleteKey(position.GetSectionName(name).GetText(), key, commentOut);
    }
    // Also deletes every section below the one named.
    void DeleteSection(const ryIniTreePosition& position, const char* name,
                       bool commentOut = false) {
        DeleteSections(position.GetSectionName(name).GetText(), true, commentOut);
    }
    void RenameSection(const ryIniTreePosition& position, const char* oldName,
                       const char* newName) {
        RenameSection(position.GetSectionName(oldName).GetText(),
                      position.GetSectionName(newName).GetText());
    }
    void RenameKey(const ryIniTreePosition& position, const char* name, const char* key,
                   const char* newKey) {
        RenameKey(position.GetSectionName(name).GetText(), key, newKey);
    }
    bool SectionExists(const ryIniTreePosition& position, const char* name) {
        return SectionExists(position.GetSectionName(name).GetText());
    }
    // The distinct names of the sections directly below the position, in file order.
    void GetSectionNames(const ryIniTreePosition& position, ryStringList& names);
    void GetKeyNames(const ryIniTreePosition& position, const char* name, ryStringList& keys) {
        GetKeyNames(position.GetSectionName(name).GetText(), keys);
    }
    template <class FieldList>
    void GetSection(const ryIniTreePosition& position, const char* name, FieldList& fields) {
        GetSection(position.GetSectionName(name).GetText(), fields);
    }

private:
    struct KeySearch {
        bool found = false;
        ryString value;
        int32_t line = -1;
        // The first key line of the section, where a new key goes; -1 when it has none.
        int32_t insertAt = -1;
    };

    KeySearch FindKey(const char* section, const char* key, bool exact) const;
    void DeleteSections(const char* section, bool withSubsections, bool commentOut);
    void CollectSection(const char* section, ryStringList& keys, ryStringList& values);
    // Replaces the file with text and takes it as the new text. A failure is logged and leaves
    // file and text as they were.
    void Store(const ryString& text, const char* context);

    ryLargeString mText;
    int32_t mOccurrence = 0;
    bool mPrivate = false;
    mutable ryMutex mMutex{"ryIni::mMutex"};
};
