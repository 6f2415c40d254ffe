#include "tarnel/tui/program_environment.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/utils/utf8.hpp>

namespace tarnel::tui {
namespace {

// The most worker threads a runtime may be asked for.
constexpr uint64_t kMaxWorkerThreads = 4096;

// Why `value` is not an unsigned 64-bit decimal ("+" allowed, nothing else), or nothing.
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

// A count variable: absent leaves `target` as it is.
TarnelResult<void> read_count(const EnvironmentLookup& lookup, const char* name, uint64_t& target) {
  const char* text = lookup(name);
  if (text == nullptr) return {};
  const std::string_view value(text);
  if (validate_utf8(value).has_value()) {
    return TarnelError::other(fmt::format("{} is not a valid unicode string", name));
  }
  if (auto reason = parse_u64(value, target)) {
    return TarnelError::other(fmt::format("{} is not a valid usize: {}", name, *reason));
  }
  return {};
}

// A switch: on exactly when its value is "1".
bool read_switch(const EnvironmentLookup& lookup, const char* name) {
  const char* text = lookup(name);
  return text != nullptr && std::string_view(text) == "1";
}

}  // namespace

TarnelResult<ProgramEnvironment> read_program_environment(const EnvironmentLookup& lookup) {
  ProgramEnvironment env;
  if (lookup("TARNEL_WORKER_THREADS") != nullptr) {
    uint64_t threads = 0;
    TN_TRY(read_count(lookup, "TARNEL_WORKER_THREADS", threads));
    if (threads == 0 || threads > kMaxWorkerThreads) {
      return TarnelError::other(
          fmt::format("TARNEL_WORKER_THREADS must be between 1 and {}, got {}", kMaxWorkerThreads, threads));
    }
    env.worker_threads = static_cast<std::size_t>(threads);
  }
  TN_TRY(read_count(lookup, "TARNEL_MAX_ITERATIONS", env.executor.max_iterations));
  env.executor.experimental_patched_array = read_switch(lookup, "TARNEL_EXPERIMENTAL_PATCHED_ARRAY");
  TN_TRY(read_count(lookup, "TARNEL_MAX_LAYOUT_DEPTH", env.layout.max_depth));
  TN_TRY(read_count(lookup, "TARNEL_MAX_LAYOUT_TABLES", env.layout.max_tables));
  env.layout.inline_array_node = read_switch(lookup, "FLAT_LAYOUT_INLINE_ARRAY_NODE");
  return env;
}

TarnelResult<ProgramEnvironment> read_program_environment() {
  // The program's one reader of its environment.
  return read_program_environment([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace tarnel::tui
