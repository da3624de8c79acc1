/*
 * Checks that ListJoiner puts a backspace between the items it collects and stores them in one
 * message field, for strings and for numbers.
 */
#include "ListJoiner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ListJoiner, JoinsItemsSoThatTheClientSplitsThemBack) {
    struct Case {
        std::vector<const char*> items;
        std::string field;
    } cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a\bb\bc"},
        {{"a", ""}, "a\b"},
        {{"", ""}, "\b"},
        // An empty field would be no item at all: the one row would be lost.
        {{""}, "\b"},
    };
    for (const Case& c : cases) {
        ListJoiner list;
        for (const char* item : c.items)
            list.Add(ryString(item));
        ryMessage reply(ryString("getlogins"));
        list.SetField(reply, "descs");
        EXPECT_EQ(c.field, reply.GetField("descs").GetText()) << c.items.size() << " items";
    }
    // Numbers are written in decimal, a negative one with its minus sign.
    ListJoiner numbers;
    numbers.Add(7);
    numbers.Add(-1);
    ryMessage reply;
    numbers.SetField(reply, "ids");
    EXPECT_STREQ("7\b-1", reply.GetField("ids").GetText());
}

} // namespace
