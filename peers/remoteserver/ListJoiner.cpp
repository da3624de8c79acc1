/*
 * Joins list items with the 0x08 separator, which goes before every item but the first, and stores
 * the text in a reply field; a single empty item is sent as a lone separator.
 */
#include "ListJoiner.h"

#include "ryFrameSplitter.h"

void ListJoiner::Add(const ryString& item) {
    if (mCount++ > 0)
        mText.AppendChar(kSeparator);
    // Long lists are joined item by item; doubling keeps that linear.
    ryFrameSplitter::AppendGrowing(mText, item.GetText(), item.GetLength());
}

void ListJoiner::Add(long long number) {
    ryString text;
    text.SetLongLong(number);
    Add(text);
}

void ListJoiner::SetField(ryMessage& reply, const char* name) const {
    const char oneEmptyItem[] = {kSeparator, '\0'};
    reply.SetField(name, mCount == 1 && mText.IsEmpty() ? oneEmptyItem : mText.GetText());
}
