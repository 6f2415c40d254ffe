/*
 * Follows a TarnelResult from the function that fails to the caller that reads it. A one-character
 * parser returns a digit or an error, and two loops over it hand the first error up. The tests
 * then read values, error texts, added context and move-only contents.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tarnel/error/error.hpp"

namespace tarnel {
namespace {

TarnelResult<int> parse_digit(char c) {
  if (c < '0' || c > '9') return TarnelError::invalid_argument(fmt::format("not a digit: {}", c));
  return c - '0';
}

TarnelResult<int> sum_digits(std::string_view text) {
  int sum = 0;
  for (char c : text) {
    // Leaves the function at the first error: for "1x3" the sum reaches 1, 'x' returns its error,
    // and '3' is never parsed.
    TN_ASSIGN_OR_RETURN(int digit, parse_digit(c));
    sum += digit;
  }
  return sum;
}

TarnelResult<void> check_digits(std::string_view text) {
  for (char c : text) TN_TRY(parse_digit(c));
  return ok();
}

TEST(Results, PropagateTheFirstError) {
  EXPECT_EQ(*sum_digits("123"), 6);
  auto failed = sum_digits("1x3");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Invalid argument error: not a digit: x");

  EXPECT_TRUE(check_digits("42").ok());
  EXPECT_EQ(check_digits("4?").error().kind(), ErrorKind::InvalidArgument);
}

TEST(Results, ContextIsAddedOnlyToErrors) {
  int built = 0;
  auto make_message = [&] {
    ++built;
    return std::string("reading digits");
  };
  EXPECT_EQ(*sum_digits("9").context_with(make_message), 9);
  // A success never calls the function, so a costly message is built only for a failure.
  EXPECT_EQ(built, 0);
  auto failed = sum_digits("z").context_with(make_message);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(failed.error().to_string(), "reading digits:\n  Invalid argument error: not a digit: z");
  EXPECT_EQ(check_digits("z").context("checking").error().to_string(),
            "checking:\n  Invalid argument error: not a digit: z");
}

TEST(Results, HoldMoveOnlyValues) {
  TarnelResult<std::unique_ptr<int>> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  // The result must be an rvalue here, since a unique_ptr can only be moved out.
  std::unique_ptr<int> v = std::move(r).value();
  EXPECT_EQ(*v, 7);
}

TEST(Expect, ReturnsPresentValues) {
  EXPECT_EQ(tarnel_expect(std::optional<int>(3), "absent"), 3);
  EXPECT_EQ(tarnel_expect(parse_digit('4'), "digit"), 4);
}

}  // namespace
}  // namespace tarnel
