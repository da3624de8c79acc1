/*
 * Tests that ryGetSingleton makes one instance per static pointer and registers it with
 * rySingletonList, and that the registry destroys instances at exit newest first.
 * CountingSingleton counts constructions; Announcing prints its name when destroyed, so a death
 * test can match the order on standard error.
 */
#include "rySingleton.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Counts constructions, so a test sees whether the accessor made a second instance.
class CountingSingleton : public rySingleton {
public:
    CountingSingleton() { ++sMade; }
    // The static pointer is passed in; the second call returns the instance the first made.
    static CountingSingleton* GetInstance() { return ryGetSingleton<CountingSingleton>(sInstance); }

    static int sMade;
    static CountingSingleton* sInstance;
};
int CountingSingleton::sMade = 0;
CountingSingleton* CountingSingleton::sInstance = nullptr;

// Says on standard error when the registry destroys it.
template <char Name>
class Announcing : public rySingleton {
public:
    // Each template argument is a distinct class with its own sInstance, so three instances are
    // registered.
    ~Announcing() override { std::fprintf(stderr, "%c destroyed\n", Name); }
    static Announcing* GetInstance() { return ryGetSingleton<Announcing>(sInstance); }

    static Announcing* sInstance;
};
template <char Name>
Announcing<Name>* Announcing<Name>::sInstance = nullptr;

} // namespace

TEST(rySingleton, AccessorMakesAndRegistersOneInstance) {
    int registered = rySingletonList::GetInstance()->GetCount();
    CountingSingleton* first = CountingSingleton::GetInstance();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CountingSingleton::GetInstance(), first);
    EXPECT_EQ(CountingSingleton::sMade, 1);
    // Registration adds exactly one entry for the new instance.
    EXPECT_EQ(rySingletonList::GetInstance()->GetCount(), registered + 1);
    EXPECT_EQ(rySingletonList::GetInstance(), rySingletonList::GetInstance());
}

TEST(rySingletonDeathTest, ExitDestroysTheNewestInstanceFirst) {
    // EXPECT_EXIT runs the block in a child process, so its exit and the instances made there
    // leave the rest of the run untouched.
    EXPECT_EXIT(
        {
            Announcing<'A'>::GetInstance();
            Announcing<'B'>::GetInstance();
            Announcing<'C'>::GetInstance();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "C destroyed\nB destroyed\nA destroyed\n");
}
