#pragma once
// Unsigned decimal numbers as the environment gives them: an optional "+"
// and one or more digits, nothing else, at most 18446744073709551615.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnel {

// Stores the number in `parsed` and returns none; or returns why `value` is
// not such a number ("cannot parse integer from empty string", "invalid
// digit found in string", "number too large to fit in target type").
std::optional<std::string_view> parse_u64_decimal(std::string_view value, uint64_t& parsed);

}  // namespace tarnel
