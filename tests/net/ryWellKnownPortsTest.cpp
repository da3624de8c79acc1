#include "ryWellKnownPorts.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The texts a settings table holds are the numbers themselves, for every number of digits.
TEST(ryWellKnownPorts, TextIsTheDecimalNumber) {
    using Ports = ryWellKnownPorts;
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {Ports::Text<1>(), "1"},
        {Ports::Text<9>(), "9"},
        {Ports::Text<10>(), "10"},
        {Ports::Text<Ports::kMainRegister>(), "1799"},
        {Ports::Text<Ports::kRemoteServer>(), "2002"},
        {Ports::Text<Ports::kDiscovery>(), "33147"},
        {Ports::Text<65535>(), "65535"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, c.text);
}

} // namespace
