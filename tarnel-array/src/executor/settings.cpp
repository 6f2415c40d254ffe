// The executor's process-wide settings, read from the environment once.
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tarnel/array/executor/execute.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel {

namespace {

// The reason `value` is not an unsigned 64-bit decimal ("+" allowed, nothing else), or its value.
std::optional<std::string_view> parse_u64(std::string_view value, uint64_t& parsed) {
  if (value.empty()) return "cannot parse integer from empty string";
  const std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "invalid digit found in string";
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  return std::nullopt;
}

uint64_t read_max_iterations() {
  constexpr uint64_t kDefault = 4194304;
  const char* text = std::getenv("TARNEL_MAX_ITERATIONS");
  if (text == nullptr) return kDefault;
  const std::string_view value(text);
  if (validate_utf8(value).has_value()) {
    tarnel_panic(TarnelError::other("TARNEL_MAX_ITERATIONS is not a valid unicode string"));
  }
  uint64_t parsed = 0;
  if (auto reason = parse_u64(value, parsed)) {
    tarnel_panic(TarnelError::other(fmt::format("TARNEL_MAX_ITERATIONS is not a valid usize: {}", *reason)));
  }
  return parsed;
}

bool read_experimental_patched_array() {
  const char* text = std::getenv("TARNEL_EXPERIMENTAL_PATCHED_ARRAY");
  return text != nullptr && std::string_view(text) == "1";
}

}  // namespace

uint64_t max_execution_iterations() {
  static const uint64_t limit = read_max_iterations();
  return limit;
}

bool use_experimental_patched_array() {
  static const bool enabled = read_experimental_patched_array();
  return enabled;
}

}  // namespace tarnel
