/*
 * Builds the program's settings from named variables, fetched through a lookup function, so the
 * parsing itself does not touch the process environment. A malformed or out-of-range count ends
 * the reading with an error, while a switch cannot fail: a value other than "1" means off. The
 * overload without arguments supplies std::getenv as the lookup.
 */
#include "tarnel/tui/program_environment.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/utils/decimal_text.hpp>
#include <tarnel/utils/utf8.hpp>

namespace tarnel::tui {
namespace {

// The most worker threads a runtime may be asked for.
constexpr uint64_t kMaxWorkerThreads = 4096;

// A count variable: absent leaves `target` as it is.
TarnelResult<void> read_count(const EnvironmentLookup& lookup, const char* name, uint64_t& target) {
  const char* text = lookup(name);
  if (text == nullptr) return {};
  const std::string_view value(text);
  // A result from the check means the bytes are not UTF-8; testing this first keeps the parser's
  // message for readable text.
  if (validate_utf8(value).has_value()) {
    return TarnelError::other(fmt::format("{} is not a valid unicode string", name));
  }
  if (auto reason = parse_u64_decimal(value, target)) {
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
  // Presence is tested first because read_count leaves the zero in place for an absent variable,
  // and the range check would then reject it.
  if (lookup("TARNEL_WORKER_THREADS") != nullptr) {
    uint64_t threads = 0;
    TN_TRY(read_count(lookup, "TARNEL_WORKER_THREADS", threads));
    // 1 and 4096 pass, 0 and 4097 do not; checked before the cast, on the full 64-bit value.
    if (threads == 0 || threads > kMaxWorkerThreads) {
      return TarnelError::other(
          fmt::format("TARNEL_WORKER_THREADS must be between 1 and {}, got {}", kMaxWorkerThreads, threads));
    }
    env.worker_threads = static_cast<std::size_t>(threads);
  }
  env.executor.experimental_patched_array = read_switch(lookup, "TARNEL_EXPERIMENTAL_PATCHED_ARRAY");
  env.layout.inline_array_node = read_switch(lookup, "FLAT_LAYOUT_INLINE_ARRAY_NODE");
  if (const char* folder = lookup("TMPDIR")) env.database.temporary_folder = folder;
  return env;
}

TarnelResult<ProgramEnvironment> read_program_environment() {
  // The program's one reader of its environment.
  return read_program_environment([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace tarnel::tui
