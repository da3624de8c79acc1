#pragma once

#include "ryString.h"

// Cuts a caller-owned text into tokens, one per Next call. The text must outlive the
// tokenizer. Not synchronised.
class ryStringTokenizer {
public:
    // A quote byte (0 = none) protects separators between a pair of quotes.
    void Init(const char* text, char separatorChar, char quote = 0);
    void SetSkipEmpty(bool skipEmpty) { mSkipEmpty = skipEmpty; }
    // The next token; false (and an empty token) once the text is used up.
    bool Next(ryString& token);

private:
    void StripQuotes(ryString& token) const;

    const char* mText = nullptr;
    const char* mPos = nullptr;
    ryString mSeparators;
    char mQuote = 0;
    bool mSkipEmpty = false;
    bool mDone = true;
};
