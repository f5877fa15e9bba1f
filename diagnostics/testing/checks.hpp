// Checks the tests share: a terminal whose lines are collected, and equality to the last bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "results.hpp"
#include "terminal.hpp"

namespace fixture {

// What a step wrote on the terminal, and the line of its refusal (empty when it went through).
// A refusal's preface (the library's line) is written on the terminal, as the program writes it.
struct Captured {
  std::string lines;
  std::string refusal;
};
Captured capture(const std::function<void(zm::Terminal&)>& step);
// The same for a step that writes nothing itself.
Captured capture(const std::function<void()>& step);

// Every element to the last bit; for floats NaN matches NaN (which of two NaNs meeting in a sum
// survives, and so its sign, is the compiler's choice of operand order).
template <typename T>
::testing::AssertionResult same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  }
  for (std::size_t e = 0; e < a.size(); ++e) {
    if constexpr (std::is_floating_point_v<T>) {
      if (a[e] != a[e] && b[e] != b[e]) continue;
    }
    if (std::memcmp(&a[e], &b[e], sizeof(T)) != 0) {
      return ::testing::AssertionFailure() << "element " << e << ": " << a[e] << " and " << b[e];
    }
  }
  return ::testing::AssertionSuccess();
}

// Every result and area of two records, to the last bit.
void expect_same_results(const zm::ZonalResults& a, const zm::ZonalResults& b, const std::string& what);

}  // namespace fixture
