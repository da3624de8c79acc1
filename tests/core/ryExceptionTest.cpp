/*
 * Tests ryException and its helpers. ErrorText gives the message for an errno, with "ok" for zero
 * and a fallback for negative and unknown numbers. GetText renders the code, text, place and each
 * attached ryExceptionInfo. Copies and assignments must keep their texts after the original is
 * gone, and the Throw helpers fill in code, text and place. MakeInfo builds an info with extra
 * texts. Caught returns the thrown exception, or a code-0 exception when nothing was thrown, so
 * the expectations fail.
 */
#include "ryException.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

namespace {

ryExceptionInfo* MakeInfo(const char* text, int32_t number,
                          std::initializer_list<const char*> more) {
    // The unique_ptr frees the info if AddText throws; release then hands the raw pointer to the
    // caller.
    std::unique_ptr<ryExceptionInfo> info(new ryExceptionInfo(text, number));
    for (const char* t : more)
        info->AddText(t);
    return info.release();
}

template <class Throwing>
ryException Caught(Throwing throwing) {
    try {
        throwing();
    } catch (const ryException& e) {
        return e;
    }
    return ryException(0, "nothing thrown", "");
}

} // namespace

TEST(ryException, ErrorTextCoversZeroNegativeKnownAndUnknown) {
    struct Case {
        int errnum;
        const char* expected;
    } cases[] = {
        {0, "ok"},
        {-5, "Unknown Error errno=-5"},
        {ENOENT, "No such file or directory"},
        {999999, "Unknown Error errno=999999"},
    };
    // Zero gives "ok"; negative and unknown numbers give "Unknown Error errno=" with the number.
    for (const Case& c : cases)
        EXPECT_STREQ(ErrorText(c.errnum).GetText(), c.expected) << c.errnum;
}

TEST(ryException, GetTextRendersCodeWhereAndEveryDetail) {
    ryException plain(2, "No such file or directory", "ryFile::Open");
    EXPECT_STREQ(plain.GetText().GetText(), "2 (No such file or directory) at ryFile::Open");

    ryException detailed(-1, "Connection Error", "LoginVpn::Login",
                         MakeInfo("host", 42, {"a", "b"}));
    detailed.AddInfo(MakeInfo("port", 2002, {}));
    // An info renders its number padded to six digits, here 42 as 000042, followed by each added
    // text quoted and joined by '-'.
    EXPECT_STREQ(detailed.GetText().GetText(),
                 "-1 (Connection Error) at LoginVpn::Login Info: host 000042-'a'-'b' Info: port "
                 "002002");
}

TEST(ryException, CopiesOwnTheirTextsAndDetails) {
    std::unique_ptr<ryException> original(
        new ryException(5, "Input/output error", "ryFile::Read", MakeInfo("block", 3, {"x"})));
    ryException copy(*original);
    ryException assigned(0, "", "");
    assigned = *original;
    // The original is destroyed before the checks, so the copy and the assignment must hold texts
    // and details of their own.
    original.reset();
    for (const ryException* e : {&copy, &assigned}) {
        EXPECT_EQ(e->GetCode(), 5);
        EXPECT_EQ(e->GetDetails().GetCount(), 1);
        EXPECT_STREQ(e->GetText().GetText(), "5 (Input/output error) at ryFile::Read Info: block "
                                             "000003-'x'");
    }
}

TEST(ryException, ThrowHelpersFillCodeTextAndWhere) {
    ryException fromErrno = Caught([] {
        // ThrowErrno takes its code and text from errno at the moment of the call.
        errno = EACCES;
        ThrowErrno("ryFile::Open() open()");
    });
    EXPECT_EQ(fromErrno.GetCode(), EACCES);
    EXPECT_STREQ(fromErrno.GetErrorText().GetText(), ErrorText(EACCES).GetText());
    EXPECT_STREQ(fromErrno.GetWhere().GetText(), "ryFile::Open() open()");

    ryException fromError = Caught([] { ThrowError(ENOENT, "w", MakeInfo("i", 1, {})); });
    EXPECT_STREQ(fromError.GetText().GetText(),
                 "2 (No such file or directory) at w Info: i 000001");

    ryException own = Caught([] { ThrowException(-1, "Codepage not supported!", "ryCodepage"); });
    EXPECT_STREQ(own.GetText().GetText(), "-1 (Codepage not supported!) at ryCodepage");
}
