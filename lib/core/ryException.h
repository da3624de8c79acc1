#pragma once

#include "ryString.h"
#include "ryStringList.h"

// One detail attached to an exception: a text, a number and further texts.
class ryExceptionInfo {
public:
    ryExceptionInfo() = default;
    ryExceptionInfo(const char* text, int32_t number) : mText(text), mNumber(number) {}
    virtual ~ryExceptionInfo() = default;

    void AddText(const char* text) { mTexts.Append(ryString(text)); }
    // "%s %06d" of text and number, then "-'%s'" for every further text.
    ryString GetText() const;

private:
    ryString mText;
    int32_t mNumber = 0;
    ryStringList mTexts;
};

// The one exception type of the program, thrown by value and caught by reference. code is an
// errno value, or -1 for the program's own failures; where names class and method and, after a
// blank, the failing call.
class ryException {
public:
    ryException(int32_t code, const char* errorText, const char* where,
                ryExceptionInfo* info = nullptr);
    ryException(const ryException& other);
    ryException& operator=(const ryException& other);
    virtual ~ryException() = default;

    int32_t GetCode() const { return mCode; }
    const ryString& GetWhere() const { return mWhere; }
    const ryString& GetErrorText() const { return mErrorText; }
    // "%d (%s) at %s" of code, error text and where, then " Info: " and each detail's text.
    const ryString& GetText() const;
    // Takes ownership of info.
    void AddInfo(ryExceptionInfo* info);
    const ryList<ryExceptionInfo>& GetDetails() const { return mDetails; }

private:
    ryList<ryExceptionInfo> mDetails;
    int32_t mCode;
    ryString mWhere;
    ryString mErrorText;
    mutable ryString mFullText;
};

// "ok" for 0, "Unknown Error errno=%d" for a negative value or one without a system text,
// otherwise the system's text. Thread-safe.
ryString ErrorText(int errnum);

// All three take ownership of info (may be null).
[[noreturn]] void ThrowErrno(const char* where, ryExceptionInfo* info = nullptr);
[[noreturn]] void ThrowError(int errnum, const char* where, ryExceptionInfo* info = nullptr);
[[noreturn]] void ThrowException(int32_t code, const char* message, const char* where,
                                 ryExceptionInfo* info = nullptr);
