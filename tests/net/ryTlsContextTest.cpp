/*
 * Checks three things about a context. A second Create on an existing context keeps its handle and
 * its pinned fingerprint. Free clears both. A Create that fails on a missing key file throws and
 * leaves the context uncreated.
 */
#include "ryTlsContext.h"

#include "ryException.h"

#include <gtest/gtest.h>

namespace {

TEST(ryTlsContext, AnExistingContextIsKeptAndAFailedOneLeavesNothing) {
    ryTlsContext context;
    context.Create(nullptr, nullptr, true);
    SSL_CTX* first = context.GetHandle();
    context.PinFingerprint("AB:CD");
    context.Create(nullptr, nullptr, false);
    EXPECT_EQ(first, context.GetHandle());
    EXPECT_STREQ("AB:CD", context.GetPinnedFingerprint().GetText());
    context.Free();
    EXPECT_FALSE(context.IsCreated());
    EXPECT_TRUE(context.GetPinnedFingerprint().IsEmpty());

    try {
        context.Create("/nonexistent/key.pem", nullptr, false);
        ADD_FAILURE() << "no exception";
    } catch (ryException& e) {
        EXPECT_STREQ("Error SSL", e.GetErrorText().GetText());
        EXPECT_STREQ("SSL_CTX_use_RSAPrivateKey_file()", e.GetWhere().GetText());
    }
    EXPECT_FALSE(context.IsCreated());
    // With no context created, TrustAuthorities is expected to report false.
    EXPECT_FALSE(context.TrustAuthorities(nullptr));
}

} // namespace
