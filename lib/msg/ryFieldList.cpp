#include "ryFieldList.h"

#include <cstring>

namespace {
const ryString kEmpty;
}

ryFieldList& ryFieldList::operator=(const ryFieldList& other) {
    if (this != &other)
        mFields = other.mFields;
    return *this;
}

bool ryFieldList::NameMatches(const ryString& fieldName, const char* name) const {
    if (mCaseSensitive)
        return fieldName == name;
    if (fieldName.IsEmpty() || !name || !*name)
        return fieldName.IsEmpty() && (!name || !*name);
    return fieldName.CompareNoCase(name) == 0;
}

ryField* ryFieldList::FindField(const char* name) const {
    for (ryField* field : mFields)
        if (NameMatches(field->GetName(), name))
            return field;
    return nullptr;
}

const ryString& ryFieldList::GetField(const char* name) const {
    const ryField* field = FindField(name);
    return field ? field->GetValue() : kEmpty;
}

void ryFieldList::SetField(const char* name, const char* value) {
    if (ryField* field = FindField(name))
        field->SetValue(value);
    else
        mFields.AppendPtr(new ryField(name, value), true); // the list owns its fields
}

void ryFieldList::SetLongField(const char* name, long value) {
    ryString text;
    text.SetLong(value);
    SetField(name, text.GetText());
}

void ryFieldList::SetLongLongField(const char* name, long long value) {
    ryString text;
    text.SetLongLong(value);
    SetField(name, text.GetText());
}

void ryFieldList::RemoveField(const char* name) {
    if (ryField* field = FindField(name))
        mFields.RemovePtr(field, true);
}
