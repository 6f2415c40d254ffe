/*
 * Parses decimal digits with an optional leading plus into a `uint64_t`, returning the failure's
 * message, or none on success.
 */
#include "tarnel/utils/decimal_text.hpp"

#include <charconv>
#include <system_error>

namespace tarnel {

std::optional<std::string_view> parse_u64_decimal(std::string_view value, uint64_t& parsed) {
  if (value.empty()) return "cannot parse integer from empty string";
  const std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "invalid digit found in string";
  }
  // Only digits get here, so overflow is the one failure left; `parsed` then keeps its old value.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  return std::nullopt;
}

}  // namespace tarnel
