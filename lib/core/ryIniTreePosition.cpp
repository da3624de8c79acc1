/*
 * Keeps a dotted section path and its part count in step: the constructor counts dots, Push and
 * Pop add or drop one part, and GetSectionName joins the path to a name.
 */
#include "ryIniTreePosition.h"

// Parts are counted as dots plus one, so "a..b" counts three.
ryIniTreePosition::ryIniTreePosition(const char* path) : ryString(path) {
    if (IsEmpty())
        return;
    mCount = 1;
    for (int32_t i = 0; i < GetLength(); ++i)
        if (CharAt(i) == '.')
            ++mCount;
}

void ryIniTreePosition::Push(const char* part) {
    if (!IsEmpty())
        AppendChar('.');
    Append(part);
    ++mCount;
}

void ryIniTreePosition::Pop() {
    if (mCount == 0)
        return;
    int32_t dot = FindLastChar('.');
    if (dot < 0 || mCount == 1)
        Clear();
    else
        Truncate(dot);
    --mCount;
}

ryString ryIniTreePosition::GetSectionName(const char* name) const {
    ryString section(*this);
    if (!section.IsEmpty())
        section.AppendChar('.');
    section.Append(name);
    return section;
}
