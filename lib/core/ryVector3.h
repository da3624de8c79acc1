/*
 * Bundles three values of independent types into one object; the three-argument constructor moves
 * each argument into its member, and default construction value-initialises all three.
 */
#pragma once

#include <utility>

// Three values of possibly different types, held by value.
template <class A, class B, class C>
class ryVector3 {
public:
    ryVector3() = default;
    ryVector3(A a, B b, C c) : first(std::move(a)), second(std::move(b)), third(std::move(c)) {}
    ryVector3(const ryVector3&) = default;
    ryVector3(ryVector3&&) = default;
    ryVector3& operator=(const ryVector3&) = default;
    ryVector3& operator=(ryVector3&&) = default;
    virtual ~ryVector3() = default;

    A first{};
    B second{};
    C third{};
};
