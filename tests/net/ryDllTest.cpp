#include "ryDll.h"

#include "ryException.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// libcrypto.so comes with the OpenSSL development files that the build needs anyway.
const char kLibrary[] = "crypto";

} // namespace

TEST(ryDll, LoadsALibraryByShortNameAndLooksUpSymbols) {
    ryDll dll;
    EXPECT_FALSE(dll.IsLoaded());
    // Without a library a lookup must not fall through to the symbols of the process.
    EXPECT_EQ(nullptr, dll.GetSymbol("malloc"));

    dll.Load(kLibrary, true, true);
    ASSERT_TRUE(dll.IsLoaded());
    using VersionFunction = unsigned long (*)();
    auto version = reinterpret_cast<VersionFunction>(dll.GetSymbol("OpenSSL_version_num"));
    ASSERT_NE(nullptr, version);
    EXPECT_NE(0ul, version());
    EXPECT_EQ(nullptr, dll.GetSymbol("ryDllTestNoSuchSymbol"));
}

TEST(ryDll, MissingLibraryRaisesWithTheFileNameAndKeepsTheOpenOne) {
    struct Case {
        bool addExtension, addPrefix;
        const char* file;
    } cases[] = {
        {true, true, "libryDllTestMissing.so"},
        {false, true, "libryDllTestMissing"},
        {true, false, "ryDllTestMissing.so"},
        {false, false, "ryDllTestMissing"},
    };
    ryDll dll;
    dll.Load(kLibrary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            dll.Load("ryDllTestMissing", c.addExtension, c.addPrefix);
            ADD_FAILURE() << "no exception";
        } catch (const ryException& e) {
            EXPECT_EQ(-1, e.GetCode());
            EXPECT_EQ(std::string("ryDll::Load ") + c.file, e.GetWhere().GetText());
            // The loader's own text names the file it could not open.
            EXPECT_NE(nullptr, strstr(e.GetErrorText().GetText(), c.file));
        }
        EXPECT_NE(nullptr, dll.GetSymbol("OpenSSL_version_num"));
    }
}
