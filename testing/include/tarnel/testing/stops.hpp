#pragma once
// Death-test helpers for program stops (exit status 101, fixed report).

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarnel::test {

// A death-test pattern matching exactly `report` (and its line feed) on standard error.
inline std::string exact_report(std::string_view report) {
  std::string out = "^";
  for (char c : report) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += "\n$";
  return out;
}

inline bool is_multiple(const void* p, uint64_t n) { return reinterpret_cast<uintptr_t>(p) % n == 0; }

}  // namespace tarnel::test

#define EXPECT_STOPS(statement, report) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(101), ::tarnel::test::exact_report(report))
