/*
 * Supplies the process-wide iteration limit, read from the environment on first use. An unset
 * variable gives the default, while text that is not UTF-8 or does not parse as a number panics.
 */
#include "tarnel/array/executor/iteration_limit.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tarnel/array/executor/settings.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/decimal_text.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel {
namespace {

uint64_t read_max_iterations() {
  constexpr const char* kName = "TARNEL_MAX_ITERATIONS";
  const char* text = std::getenv(kName);
  if (text == nullptr) return ExecutorSettings::kDefaultMaxIterations;
  const std::string_view value(text);
  // Both checks return a value on failure and nothing on success.
  if (validate_utf8(value).has_value()) {
    tarnel_panic(TarnelError::other(fmt::format("{} is not a valid unicode string", kName)));
  }
  uint64_t limit = 0;
  if (auto reason = parse_u64_decimal(value, limit)) {
    tarnel_panic(TarnelError::other(fmt::format("{} is not a valid usize: {}", kName, *reason)));
  }
  return limit;
}

}  // namespace

uint64_t process_max_iterations() {
  // Initialised once, even with concurrent first callers; later changes to the environment have no
  // effect.
  static const uint64_t limit = read_max_iterations();
  return limit;
}

}  // namespace tarnel
