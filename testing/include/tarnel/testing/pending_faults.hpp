#pragma once
// Faults that samples here already show and that are being mended on other
// branches. Each entry names one test by its full GoogleTest name
// ("<Family>/EncodingConformance.<Test>/<sample>", or a random-array case by
// "<TestSuite>.<Test>/<case>"); that test still runs its checks, and is
// skipped with the fault's text while it fails. An entry whose test passes
// fails the test, so that the entry leaves with the mend.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarnel::conformance {

struct PendingFault {
  std::string_view test;   // the full test name
  std::string_view fault;  // what is wrong, and who mends it
};

inline constexpr PendingFault kPendingFaults[] = {
    {"", ""},  // keeps the table non-empty once every mend has landed
};

inline std::string current_test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline std::optional<std::string_view> pending_fault(const std::string& test) {
  for (const PendingFault& p : kPendingFaults) {
    if (!p.test.empty() && p.test == test) return p.fault;
  }
  return std::nullopt;
}

}  // namespace tarnel::conformance

// Reports `difference` (an optional text) as this test's failure, or, when
// the test is listed as pending, as a skip; a listed test that passes fails.
#define TARNEL_EXPECT_NO_DIFFERENCE(difference)                                                                  \
  do {                                                                                                           \
    const auto tn_difference_ = (difference);                                                                    \
    const auto tn_pending_ = ::tarnel::conformance::pending_fault(::tarnel::conformance::current_test_name());   \
    if (tn_pending_) {                                                                                           \
      if (tn_difference_) GTEST_SKIP() << "pending fault (" << *tn_pending_ << "): " << *tn_difference_;         \
      ADD_FAILURE() << "listed in pending_faults.hpp (" << *tn_pending_ << ") but passes: remove the entry";     \
    } else {                                                                                                     \
      EXPECT_FALSE(tn_difference_.has_value()) << *tn_difference_;                                               \
    }                                                                                                            \
  } while (false)
