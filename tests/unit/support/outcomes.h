#pragma once
// Results looked at in a table of cases. An unchecked .error() or .value() on a result that came out
// the other way throws out of the test body ("std::get: wrong index for variant"), and the cases
// after it never run; these turn such a case into a failed expectation that names it, and the table
// goes on.
//
//   for (const auto& c : cases) {
//     EXPECT_EQ(test::error_of(install(c.name)), c.error) << c.name;  // a success fails the comparison
//     auto r = install(c.name);
//     if (!test::succeeded(r, c.name)) continue;                      // a failure is reported, named
//     EXPECT_EQ(*r, c.file) << c.name;
//   }
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw::test {

// What an error expected of a result is compared with when there was none.
inline constexpr std::string_view kNoError = "(no error: it succeeded)";

// The result's error, or kNoError when it succeeded.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? std::string(kNoError) : r.error();
}

// Whether the result succeeded; when not, a failed expectation naming `which` and the error.
template <class T>
bool succeeded(const Result<T>& r, std::string_view which) {
  if (r.ok()) return true;
  ADD_FAILURE() << which << ": failed where it should succeed: " << r.error();
  return false;
}

}  // namespace kw::test
