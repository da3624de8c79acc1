/*
 * Checks ryMessage and ryFieldList: the text form, a name followed by tab-separated name and value
 * pairs, how parsing treats odd input and NUL bytes, how field names compare, and how copies
 * behave. FieldsOf flattens a list into ordered pairs, so each comparison checks order, spelling
 * and values together. ModelList is a plain reference list; random edits applied to both a message
 * and the model must leave them equal, at lengths on both sides of ryFieldList::kIndexFrom.
 */
#include "ryMessage.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Walks GetFields in list order, so any reordering fails the comparison.
Fields FieldsOf(const ryFieldList& list) {
    Fields fields;
    for (const ryField* field : list.GetFields())
        fields.emplace_back(field->GetName().GetText(), field->GetValue().GetText());
    return fields;
}

TEST(ryMessageText, WritesNameThenTabSeparatedPairs) {
    ryMessage message(ryString("greeting"));
    message.SetField("who", "world");
    message.SetLongField("count", 3);
    message.SetField("note", "");

    ryString text = message.ToText();
    EXPECT_EQ(std::string("greeting\twho\tworld\tcount\t3\tnote\t"), text.GetText());
    // 8 for the name, 3 + 5 + 5 + 1 + 4 for names and values and 6 tabs make 32; the empty value
    // still ends with its tab.
    EXPECT_EQ(32, text.GetLength());

    ryMessage parsed(text.GetText());
    EXPECT_EQ(ryString("greeting"), parsed.GetName());
    EXPECT_EQ((Fields{{"who", "world"}, {"count", "3"}, {"note", ""}}), FieldsOf(parsed));
}

TEST(ryMessageText, ParseRules) {
    // A name without its value is dropped, a later spelling of a name sets the first one's value,
    // and a lone trailing value such as "2" is ignored; empty names and values are kept.
    struct Case {
        const char* text;
        const char* name;
        Fields fields;
    } cases[] = {
        {"greeting", "greeting", {}},
        {"", "", {}},
        {"greeting\twho", "greeting", {}},
        {"g\ta\t1\tA\t2", "g", {{"a", "2"}}},
        {"g\ta\t\tb\t2", "g", {{"a", ""}, {"b", "2"}}},
        {"g\ta\t1\t", "g", {{"a", "1"}}},
        {"g\t\tv", "g", {{"", "v"}}},
        {"\ta\t1", "", {{"a", "1"}}},
        {"g\ta\t1\t2", "g", {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        ryMessage message(c.text);
        EXPECT_EQ(ryString(c.name), message.GetName()) << c.text;
        EXPECT_EQ(c.fields, FieldsOf(message)) << c.text;
        // Received bytes without a NUL parse the same.
        ryMessage received;
        // Parse of a counted string returns true when no NUL is inside.
        EXPECT_TRUE(received.Parse(ryString(c.text))) << c.text;
        EXPECT_EQ(ryString(c.name), received.GetName()) << c.text;
        EXPECT_EQ(c.fields, FieldsOf(received)) << c.text;
    }
}

// A received text that holds a NUL byte is read up to it, as the C text form is, and reported,
// so that the receiver can refuse it instead of acting on what came before the NUL.
TEST(ryMessageText, ReceivedBytesWithANulByteAreReported) {
    // Each case must make Parse return false and replace the old message, whose field x never
    // survives, with what precedes the NUL; a leading NUL leaves an empty name and no fields.
    const std::string nul(1, '\0');
    struct Case {
        std::string bytes;
        const char* name;
        Fields fields;
    } cases[] = {
        {"ssltunnel\tkey\tk\tssldata\t1004" + nul + "x",
         "ssltunnel",
         {{"key", "k"}, {"ssldata", "1004"}}},
        {"g\ta\t1" + nul + "\tb\t2", "g", {{"a", "1"}}},
        {nul + "g\ta\t1", "", {}},
        {"g\ta\t1" + nul, "g", {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        ryString bytes;
        bytes.Assign(c.bytes.data(), int32_t(c.bytes.size()));
        ryMessage message("old\tx\t1");
        EXPECT_FALSE(message.Parse(bytes)) << c.name;
        EXPECT_EQ(ryString(c.name), message.GetName()) << c.name;
        EXPECT_EQ(c.fields, FieldsOf(message)) << c.name;
    }
}

TEST(ryMessageText, ParseReplacesEverythingAndHonoursOtherSeparators) {
    ryMessage message("old\tx\t1");
    // The first separator splits the items and the second splits each name from its value.
    message.Parse("new;a=1;b=2", ';', '=');
    EXPECT_EQ(ryString("new"), message.GetName());
    EXPECT_EQ((Fields{{"a", "1"}, {"b", "2"}}), FieldsOf(message));
}

TEST(ryMessageText, TabInsideValueBecomesAFieldName) {
    ryMessage message(ryString("m"));
    // ToText does not escape the tab, so the text reads v, 1, then a lone 2 that parsing drops.
    message.SetField("v", "1\t2");
    ryMessage parsed(message.ToText().GetText());
    EXPECT_EQ((Fields{{"v", "1"}}), FieldsOf(parsed));
}

TEST(ryMessageText, RandomMessagesSurviveTheRoundTrip) {
    // A fixed seed makes any failure repeat.
    std::mt19937 random(20261213);
    auto randomText = [&random](int maxLength) {
        std::uniform_int_distribution<int> length(0, maxLength);
        // Bytes start at 1 since a NUL would end the C string, and tabs are drawn again since they
        // separate items.
        std::uniform_int_distribution<int> byte(1, 255);
        std::string text(size_t(length(random)), 'x');
        for (char& c : text) {
            do
                c = char(byte(random));
            while (c == '\t');
        }
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        ryMessage message(ryString(randomText(12).c_str()));
        Fields expected;
        int fields = std::uniform_int_distribution<int>(0, 8)(random);
        // i stays below 8, so the digit after f already tells names apart, whatever the case.
        for (int i = 0; i < fields; ++i) {
            // Unique names, so no field replaces another.
            std::string name = "f" + std::to_string(i) + randomText(6);
            std::string value = randomText(40);
            message.SetField(name.c_str(), value.c_str());
            expected.emplace_back(name, value);
        }
        ryMessage parsed(message.ToText().GetText());
        ASSERT_EQ(message.GetName(), parsed.GetName());
        ASSERT_EQ(expected, FieldsOf(parsed));
    }
}

TEST(ryMessageFields, NamesMatchWithoutCaseAndKeepFirstSpellingAndPlace) {
    ryMessage message(ryString("m"));
    message.SetField("Pin", "1");
    message.SetField("other", "x");
    message.SetField("PIN", "2");
    // PIN set Pin's value but kept its spelling and first place; FindField wants the whole name,
    // not a prefix.
    EXPECT_EQ((Fields{{"Pin", "2"}, {"other", "x"}}), FieldsOf(message));
    EXPECT_EQ(ryString("2"), message.GetField("pin"));
    EXPECT_EQ(nullptr, message.FindField("pi"));
}

TEST(ryMessageFields, CaseSensitiveListsKeepNamesApart) {
    ryFieldList list(true);
    list.SetField("a", "1");
    list.SetField("A", "2");
    list.SetField("", "empty");
    EXPECT_EQ((Fields{{"a", "1"}, {"A", "2"}, {"", "empty"}}), FieldsOf(list));
    // A null name finds the field with the empty name.
    EXPECT_EQ(ryString("empty"), list.GetField(nullptr));
}

TEST(ryMessageFields, MissingFieldReadsAsEmptyAndZero) {
    ryMessage message(ryString("m"));
    // A missing name yields a reference to an empty string rather than null.
    const ryString& missing = message.GetField("nothing");
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(0, missing.ToLong());
    EXPECT_FALSE(message.HasField("nothing"));
}

TEST(ryMessageFields, NumbersAndRemoval) {
    ryMessage message(ryString("m"));
    message.SetLongField("n", -42);
    message.SetLongLongField("big", 1234567890123LL);
    message.SetField("gone", "x");
    // Removal ignores case, and removing an absent name does nothing.
    message.RemoveField("GONE");
    message.RemoveField("absent");
    EXPECT_EQ((Fields{{"n", "-42"}, {"big", "1234567890123"}}), FieldsOf(message));
    EXPECT_EQ(1234567890123LL, message.GetField("big").ToLongLong());
}

TEST(ryMessageFields, CursorIterationVisitsFieldsInOrder) {
    ryMessage message("m\ta\t1\tb\t2");
    std::string seen;
    // GetFirstField rewinds the cursor that GetNextField advances until it returns false.
    message.GetFirstField();
    for (ryField* field; message.GetNextField(field);)
        seen += field->GetName().GetText();
    EXPECT_EQ("ab", seen);
}

// What a field list must do at any length: the first field of a name (compared without
// case) keeps its place and spelling and takes the last value.
class ModelList {
public:
    // A known name keeps its place and spelling and takes the new value; a new one goes to the
    // end.
    void Set(const std::string& name, const std::string& value) {
        auto found = Find(name);
        if (found == mFields.end())
            mFields.emplace_back(name, value);
        else
            found->second = value;
    }
    void Remove(const std::string& name) {
        auto found = Find(name);
        if (found != mFields.end())
            mFields.erase(found);
    }
    const std::string* Get(const std::string& name) const {
        auto found = std::find_if(mFields.begin(), mFields.end(),
                                  [&](const auto& field) { return Same(field.first, name); });
        return found == mFields.end() ? nullptr : &found->second;
    }
    const Fields& GetFields() const { return mFields; }

private:
    static bool Same(const std::string& a, const std::string& b) {
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return toupper(static_cast<unsigned char>(x)) ==
                          toupper(static_cast<unsigned char>(y));
               });
    }
    Fields::iterator Find(const std::string& name) {
        return std::find_if(mFields.begin(), mFields.end(),
                            [&](const auto& field) { return Same(field.first, name); });
    }
    Fields mFields;
};

TEST(ryMessageFields, LongMessagesFollowTheRulesOfShortOnes) {
    // Lengths on both sides of kIndexFrom must give the same results as the model.
    for (int count : {5, ryFieldList::kIndexFrom - 1, ryFieldList::kIndexFrom, 1000}) {
        SCOPED_TRACE(count);
        // Seeded by count, so each length repeats its own sequence.
        std::mt19937 random{uint32_t(count)};
        std::uniform_int_distribution<int> pick(0, count - 1);
        // Names repeat in other spellings, so parsing meets its own names again.
        auto nameOf = [](int i, bool upper) {
            return (upper ? "Field" : "fIELD") + std::to_string(i);
        };
        ModelList model;
        std::string text = "long";
        // The first count items add distinct names; the next count / 2 repeat earlier indexes, in
        // the other spelling when the index is odd.
        for (int i = 0; i < count + count / 2; ++i) {
            int n = i < count ? i : pick(random);
            std::string name = nameOf(n, i < count || n % 2 == 0);
            std::string value = "v" + std::to_string(i);
            text += "\t" + name + "\t" + value;
            model.Set(name, value);
        }
        ryMessage message(text.c_str());
        ASSERT_EQ(model.GetFields(), FieldsOf(message));

        // Interleaved removals and re-adds, some in the other spelling, change the list after
        // parsing.
        for (int i = 0; i < count / 4 + 1; ++i) {
            std::string name = nameOf(pick(random), i % 2 == 0);
            message.RemoveField(name.c_str());
            model.Remove(name);
            std::string back = nameOf(pick(random), i % 3 == 0);
            message.SetField(back.c_str(), "again");
            model.Set(back, "again");
        }
        // The copy and the assigned message must answer lookups just as the original does.
        ryMessage copy(message), assigned;
        assigned = message;
        for (const ryMessage* m : {&message, &copy, &assigned}) {
            ASSERT_EQ(model.GetFields(), FieldsOf(*m));
            for (int i = 0; i < 200; ++i) {
                std::string name = nameOf(pick(random), i % 2 == 0);
                const std::string* expected = model.Get(name);
                const ryField* field = m->FindField(name.c_str());
                ASSERT_EQ(expected != nullptr, field != nullptr) << name;
                if (field) {
                    EXPECT_EQ(*expected, field->GetValue().GetText()) << name;
                }
            }
            // A bare prefix of every name must match none.
            EXPECT_EQ(nullptr, m->FindField("Field"));
        }
    }
}

TEST(ryMessageFields, ParsingFortyThousandFieldsKeepsOrderFirstSpellingAndLastValue) {
    const int count = 40000;
    std::string text = "huge";
    Fields expected;
    for (int i = 0; i < count; ++i) {
        text += "\tfield" + std::to_string(i) + "\t" + std::to_string(i);
        expected.emplace_back("field" + std::to_string(i), std::to_string(i));
    }
    // Every seventh name comes back in capitals: the lowercase spelling and place stay, and the
    // value becomes "again".
    for (int i = 0; i < count; i += 7) {
        text += "\tFIELD" + std::to_string(i) + "\tagain";
        expected[size_t(i)].second = "again";
    }
    ryMessage message(text.c_str());
    EXPECT_EQ(expected, FieldsOf(message));
    // 39998 = 7 × 5714, so it was repeated; 39999 is no multiple of 7 and keeps its value.
    EXPECT_EQ(ryString("again"), message.GetField("Field39998"));
    EXPECT_EQ(ryString("39999"), message.GetField("field39999"));
}

TEST(ryMessageFields, LongCaseSensitiveListKeepsNamesApart) {
    ryFieldList list(true);
    for (int i = 0; i < 100; ++i) {
        list.SetField(("k" + std::to_string(i)).c_str(), "lower");
        list.SetField(("K" + std::to_string(i)).c_str(), "upper");
    }
    list.SetField("", "empty");
    // 100 k names, 100 K names and the empty name make 201.
    EXPECT_EQ(201, list.GetFieldCount());
    EXPECT_EQ(ryString("lower"), list.GetField("k42"));
    EXPECT_EQ(ryString("upper"), list.GetField("K42"));
    EXPECT_EQ(ryString("empty"), list.GetField(nullptr));
    EXPECT_FALSE(list.HasField("k100"));
}

TEST(ryMessageValue, NameNeverHoldsATab) {
    // Each tab in a name becomes one space, in the constructor and in SetName alike.
    ryMessage message(ryString("a\tb"));
    EXPECT_EQ(ryString("a b"), message.GetName());
    message.SetName("c\t\td");
    EXPECT_EQ(ryString("c  d"), message.GetName());
}

TEST(ryMessageValue, CopiesAreDeepAndCarryTheSequence) {
    ryMessage original("m\ta\t1");
    original.SetSequence(7);
    ryMessage copy(original);
    ryMessage assigned;
    assigned = original;
    // Changes to the original after copying must not show in either copy.
    original.SetField("a", "changed");
    original.SetName("renamed");

    for (const ryMessage* m : {&copy, &assigned}) {
        EXPECT_EQ(ryString("m"), m->GetName());
        EXPECT_EQ(ryString("1"), m->GetField("a"));
        EXPECT_EQ(7, m->GetSequence());
    }
    // Clear empties both the name and the fields.
    original.Clear();
    EXPECT_TRUE(original.GetName().IsEmpty());
    EXPECT_EQ(0, original.GetFieldCount());
}

TEST(ryFieldTest, PutEnvSetsTheVariable) {
    // The '=' and the space in the value reach the environment unchanged.
    ryField("MORVANA_TEST_FIELD", "a=b c").PutEnv();
    const char* value = getenv("MORVANA_TEST_FIELD");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("a=b c", value);
}

} // namespace
