#pragma once

#include "MainRegisterProcess.h"

#include <gtest/gtest.h>

// A running main register for each test; it must end cleanly on SIGTERM after the test.
class MainRegisterFixture : public ::testing::Test {
protected:
    // Long enough for a slow machine, unless a test waits for idle connections to end.
    virtual int IdleSeconds() const { return 30; }
    void SetUp() override { ASSERT_TRUE(mServer.Start(IdleSeconds())) << mServer.Log(); }
    void TearDown() override { EXPECT_EQ(0, mServer.Stop()) << mServer.Log(); }

    MainRegisterProcess mServer;
};
