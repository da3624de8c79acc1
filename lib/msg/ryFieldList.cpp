/*
 * Names are looked up by a linear scan while the list is short, and through an open-addressing
 * hash index with linear probing once it holds kIndexFrom fields. Append places each new field
 * into the index, rebuilding it when the index would become more than half full. Removal and
 * copying rebuild the whole index. HashOf folds ASCII case exactly as NameMatches compares names,
 * so names that match land on the same probe chain.
 */
#include "ryFieldList.h"

#include <cstring>

namespace {

const ryString kEmpty;

unsigned char UpperAscii(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    // Only ASCII a to z are folded; every other byte stays as it is, e.g. 'q' (0x71) becomes 'Q'
    // (0x51).
    return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 0x20) : b;
}

} // namespace

ryFieldList::ryFieldList(const ryFieldList& other)
    : mFields(other.mFields), mCaseSensitive(other.mCaseSensitive) {
    RebuildIndex();
}

ryFieldList& ryFieldList::operator=(const ryFieldList& other) {
    if (this != &other) {
        // The index is rebuilt rather than copied, because its hashes depend on this list's own
        // case rule, which is kept.
        mFields = other.mFields;
        RebuildIndex();
    }
    return *this;
}

bool ryFieldList::NameMatches(const ryString& fieldName, const char* name) const {
    if (mCaseSensitive)
        return fieldName == name;
    // An empty or null name matches only an empty field name, so CompareNoCase is never given a
    // null.
    if (fieldName.IsEmpty() || !name || !*name)
        return fieldName.IsEmpty() && (!name || !*name);
    return fieldName.CompareNoCase(name) == 0;
}

uint32_t ryFieldList::HashOf(const char* name) const {
    // FNV-1a; without case, over the upper-case letters, as NameMatches compares them.
    uint32_t hash = 2166136261u;
    // A null name hashes like an empty one, as NameMatches treats them alike.
    for (const char* c = name ? name : ""; *c; ++c) {
        hash ^= mCaseSensitive ? static_cast<unsigned char>(*c) : UpperAscii(*c);
        hash *= 16777619u;
    }
    return hash;
}

ryField* ryFieldList::FindField(const char* name) const {
    if (mIndex.empty()) {
        for (ryField* field : mFields)
            if (NameMatches(field->GetName(), name))
                return field;
        return nullptr;
    }
    const uint32_t hash = HashOf(name);
    // The size is a power of two, so masking wraps the probe. The walk ends at a free slot, which
    // always exists because at most half the slots are filled.
    const size_t mask = mIndex.size() - 1;
    for (size_t i = hash & mask; mIndex[i].field; i = (i + 1) & mask)
        if (mIndex[i].hash == hash && NameMatches(mIndex[i].field->GetName(), name))
            return mIndex[i].field;
    return nullptr;
}

const ryString& ryFieldList::GetField(const char* name) const {
    const ryField* field = FindField(name);
    return field ? field->GetValue() : kEmpty;
}

void ryFieldList::SetField(const char* name, const char* value) {
    // An existing name keeps its position in the list; only a new name goes to the end.
    if (ryField* field = FindField(name))
        field->SetValue(value);
    else
        Append(name)->SetValue(value);
}

void ryFieldList::SetField(const char* name, const char* value, int32_t valueLength) {
    ryField* field = FindField(name);
    (field ? field : Append(name))->SetValue(value, valueLength);
}

ryField* ryFieldList::Append(const char* name) {
    ryField* field = new ryField(name, ""); // the list owns its fields
    mFields.AppendPtr(field, true);
    const int32_t count = mFields.GetCount();
    // Short lists keep no index; FindField scans them.
    if (count < kIndexFrom)
        return field;
    // The index is rebuilt when it is missing (at the 16th field) or would pass half full. For
    // example, 33 fields in 64 slots gives 66 > 64, so it is rebuilt with 256 slots.
    if (mIndex.empty() || size_t(count) * 2 > mIndex.size())
        RebuildIndex();
    else
        Place(field, HashOf(name));
    return field;
}

void ryFieldList::RebuildIndex() {
    mIndex.clear();
    const int32_t count = mFields.GetCount();
    // The index is dropped and its memory freed, so FindField falls back to scanning.
    if (count < kIndexFrom) {
        mIndex.shrink_to_fit();
        return;
    }
    // At least 64 slots and at least four per field: 20 fields get 128, since 64 < 80.
    size_t size = 64;
    while (size < size_t(count) * 4)
        size *= 2;
    mIndex.assign(size, Slot{0, nullptr});
    for (ryField* field : mFields)
        Place(field, HashOf(field->GetName().GetText()));
}

void ryFieldList::Place(ryField* field, uint32_t hash) {
    const size_t mask = mIndex.size() - 1;
    size_t i = hash & mask;
    while (mIndex[i].field)
        i = (i + 1) & mask;
    mIndex[i] = Slot{hash, field};
}

void ryFieldList::SetLongField(const char* name, long value) {
    ryString text;
    text.SetLong(value);
    SetField(name, text.GetText(), text.GetLength());
}

void ryFieldList::SetLongLongField(const char* name, long long value) {
    ryString text;
    text.SetLongLong(value);
    SetField(name, text.GetText(), text.GetLength());
}

void ryFieldList::RemoveField(const char* name) {
    ryField* field = FindField(name);
    if (!field)
        return;
    // The field is deleted here while the index still points at it, so the index must be rebuilt
    // before the next lookup.
    mFields.RemovePtr(field, true);
    // As costly as the removal from the list itself, and removals are rare.
    if (!mIndex.empty())
        RebuildIndex();
}

void ryFieldList::Clear() {
    mFields.Clear();
    // The now empty list is below kIndexFrom, so the index's memory is released too.
    mIndex.clear();
    mIndex.shrink_to_fit();
}
