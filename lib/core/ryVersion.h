#pragma once

// The version of the Morvana programs, the one CMakeLists.txt gives the project: what the
// login program compares the main register's versions with and what each program's --version
// prints.
constexpr const char* kProgramVersion = "2.62.8";
