// The regular-expression library's own answer, through the POSIX interface
// and flags that the program compiles and matches with, for tests that hold
// the program's matcher to it. In a unit of its own because the C library's
// <regex.h>, which the test framework includes, declares the same names.
#pragma once

#include <string>

// "error" when the expression does not compile or the library gives up,
// "no" when it does not match, else every group's "(start,end)".
std::string library_regex_answer(const std::string& expression, const std::string& text);
