/*
 * Formats exception texts and provides the throw helpers. The constructor takes ownership of an
 * optional detail through AddInfo. The copy operations copy every member, mFullText included.
 * ThrowErrno passes the current errno to ThrowError, which turns the number into text through
 * ErrorText.
 */
#include "ryException.h"

#include <cerrno>
#include <cstring>

ryString ryExceptionInfo::GetText() const {
    ryString text;
    // Example: text "read" with number 42 gives "read 000042", followed by -'x' for each further
    // text x.
    text.Format("%s %06d", mText.GetText(), mNumber);
    for (const ryString* more : mTexts)
        text.AppendFormat("-'%s'", more->GetText());
    return text;
}

ryException::ryException(int32_t code, const char* errorText, const char* where,
                         ryExceptionInfo* info)
    : mCode(code), mWhere(where), mErrorText(errorText) {
    AddInfo(info);
}

ryException::ryException(const ryException& other)
    : mDetails(other.mDetails), mCode(other.mCode), mWhere(other.mWhere),
      mErrorText(other.mErrorText), mFullText(other.mFullText) {}

ryException& ryException::operator=(const ryException& other) {
    if (this != &other) {
        mDetails = other.mDetails;
        mCode = other.mCode;
        mWhere = other.mWhere;
        mErrorText = other.mErrorText;
        mFullText = other.mFullText;
    }
    return *this;
}

void ryException::AddInfo(ryExceptionInfo* info) {
    if (info)
        mDetails.AppendPtr(info, true);
}

const ryString& ryException::GetText() const {
    // Rebuilt into the mutable member on every call, so the returned reference shows the text of
    // the latest call.
    mFullText.Format("%d (%s) at %s", mCode, mErrorText.GetText(), mWhere.GetText());
    for (const ryExceptionInfo* info : mDetails) {
        mFullText.Append(" Info: ");
        mFullText.Append(info->GetText());
    }
    return mFullText;
}

ryString ErrorText(int errnum) {
    ryString text;
    if (errnum == 0) {
        text = "ok";
        return text;
    }
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be our buffer.
    const char* systemText = errnum > 0 ? strerror_r(errnum, buffer, sizeof buffer) : nullptr;
    // Negative codes, empty texts and system texts starting with "Unknown error" all take the
    // program's own form. Example: -5 gives "Unknown Error errno=-5".
    if (!systemText || !*systemText || std::strncmp(systemText, "Unknown error", 13) == 0)
        text.Format("Unknown Error errno=%d", errnum);
    else
        text = systemText;
    return text;
}

void ThrowErrno(const char* where, ryExceptionInfo* info) {
    ThrowError(errno, where, info);
}

void ThrowError(int errnum, const char* where, ryExceptionInfo* info) {
    throw ryException(errnum, ErrorText(errnum).GetText(), where, info);
}

void ThrowException(int32_t code, const char* message, const char* where, ryExceptionInfo* info) {
    throw ryException(code, message, where, info);
}
