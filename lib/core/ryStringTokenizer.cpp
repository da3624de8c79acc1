/*
 * Splits a text at one separator byte, keeping separators that lie between quote pairs; Init
 * points the cursor at the text, and each Next scans to the next unquoted separator, copies the
 * bytes before it and steps past it.
 */
#include "ryStringTokenizer.h"

void ryStringTokenizer::Init(const char* text, char separatorChar, char quote) {
    mText = text;
    mPos = text;
    const char separators[2] = {separatorChar, 0};
    mSeparators = separators;
    mQuote = quote;
    mDone = !text || !*text;
}

bool ryStringTokenizer::Next(ryString& token) {
    token.Clear();
    while (!mDone) {
        const char* end = mPos;
        bool quoted = false;
        for (; *end; ++end) {
            if (mQuote && *end == mQuote)
                quoted = !quoted;
            else if (!quoted && mSeparators.ContainsChar(*end))
                break;
        }
        token.Assign(mPos, static_cast<int32_t>(end - mPos));
        // A token ended by the text's terminator is the last; for "a," the comma yields "a", then
        // the terminator yields an empty final token.
        mDone = !*end;
        mPos = mDone ? end : end + 1;
        // Only a token with nothing between its separators counts as empty: a quoted empty
        // value ("") is a value.
        if (!token.IsEmpty() || !mSkipEmpty) {
            StripQuotes(token);
            return true;
        }
    }
    return false;
}

void ryStringTokenizer::StripQuotes(ryString& token) const {
    if (!mQuote || token.GetLength() < 2)
        return;
    if (token.CharAt(0) == mQuote)
        token.RemoveLeft(1);
    if (token.CharAt(token.GetLength() - 1) == mQuote)
        token.Truncate(token.GetLength() - 1);
}
