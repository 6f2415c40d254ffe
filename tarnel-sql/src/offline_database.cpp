#include "tarnel/sql/offline_database.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string_view>

#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/io/owned_stack_thread.hpp>
#include <tarnel/utils/parallelism.hpp>
#include <tarnel/utils/utf8.hpp>

#include "duckdb_allocator.hpp"

namespace tarnel::sql {

namespace {

// What each of DuckDB's threads takes of the address space: its stack and
// what its allocator maps for it. Measured, with stacks of 8 MiB: a
// grouping of 3M rows answered under every limit from 250 MB to 1.2 GB at
// this much, and at half of it DuckDB's allocator ran out before its memory
// limit did and, at times, crashed.
constexpr uint64_t kRoomPerThread = uint64_t{32} << 20;
constexpr uint64_t kMeasuredStack = uint64_t{8} << 20;

// The address space the process has mapped now.
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under a limit on the address space (RLIMIT_AS), DuckDB's threads and its
// memory limit follow the room the process has left: its own defaults follow
// the machine (a thread per processor, most of its memory), and past the
// limit its allocator fails where it cannot recover (a crash in a thread's
// cache flush) rather than with DuckDB's out-of-memory error. The threads
// take `kRoomPerThread` each, and what a stack larger than the one measured
// maps more (the stack limit gives each new thread's stack, mapped whole as
// it starts); the memory limit is half the room they leave. DuckDB's
// threads, all started from here on, allocate without a thread cache,
// whose making can fail where the allocator cannot recover.
void fit_the_address_space(duckdb::DBConfig& config, uint64_t threads_wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const uint64_t mapped = mapped_bytes();
  const uint64_t room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
  const uint64_t stack = default_thread_stack_bytes();
  const uint64_t more_stack = stack > kMeasuredStack ? stack - kMeasuredStack : 0;
  const uint64_t threads =
      std::clamp<uint64_t>(room / (kRoomPerThread + more_stack), 1, std::max<uint64_t>(threads_wanted, 1));
  const uint64_t stacks = (threads - 1) * more_stack;  // the statement's own thread is one of them
  config.options.maximum_threads = threads;
  config.options.maximum_memory = (room > stacks ? room - stacks : 0) / 2;
  make_every_duckdb_arena();
  leave_new_duckdb_threads_uncached();
}

// The four hex digits at `at` of `json`, `at` moved past them.
std::optional<uint32_t> hex_digits(std::string_view json, size_t& at) {
  uint32_t code = 0;
  if (at + 4 > json.size()) return std::nullopt;
  const char* end = json.data() + at + 4;
  if (std::from_chars(json.data() + at, end, code, 16).ptr != end) return std::nullopt;
  at += 4;
  return code;
}

// One JSON string at `at` of `json`, `at` moved past it; none when there is
// none there.
std::optional<std::string> json_string(std::string_view json, size_t& at) {
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string text;
  for (++at; at < json.size();) {
    const char c = json[at++];
    if (c == '"') return text;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (at >= json.size()) return std::nullopt;
    switch (const char escaped = json[at++]) {
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'u': {
        std::optional<uint32_t> code = hex_digits(json, at);
        if (!code) return std::nullopt;
        // A pair of surrogates is one character.
        size_t past = at + 2;
        if (*code >= 0xD800 && *code < 0xDC00 && json.substr(at, 2) == "\\u") {
          const std::optional<uint32_t> low = hex_digits(json, past);
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            at = past;
          }
        }
        append_utf8(text, static_cast<char32_t>(*code));
        break;
      }
      default: text += escaped; break;  // '"', '\\', '/'
    }
  }
  return std::nullopt;
}

// DuckDB's error that `json`, the flat object of strings DuckDB's exceptions
// carry, describes; none when it is not one, or names no message.
std::optional<duckdb::ErrorData> error_of_json(std::string_view json) {
  std::optional<std::string> type;
  std::optional<std::string> message;
  size_t at = 0;
  if (json.empty() || json[at++] != '{') return std::nullopt;
  while (at < json.size() && json[at] != '}') {
    std::optional<std::string> key = json_string(json, at);
    if (!key || at >= json.size() || json[at++] != ':') return std::nullopt;
    std::optional<std::string> value = json_string(json, at);
    if (!value) return std::nullopt;
    if (*key == "exception_type") type = std::move(value);
    if (*key == "exception_message") message = std::move(value);
    if (at < json.size() && json[at] == ',') ++at;
  }
  if (!type || !message) return std::nullopt;
  return duckdb::ErrorData(duckdb::Exception::StringToExceptionType(*type), *message);
}

}  // namespace

std::string without_shell_advice(std::string message) {
  static constexpr std::string_view kAdvice = "\n\nPossible solutions:";
  const size_t advice = message.find(kAdvice);
  if (advice != std::string::npos && message.starts_with("Out of Memory Error: ")) message.resize(advice);
  return message;
}

std::string duckdb_error_text(const duckdb::ErrorData& error) {
  static constexpr std::string_view kUnwritten = "Failed to write JSON string: ";
  static constexpr std::string_view kUnread = "Failed to parse JSON string: ";
  const std::string& raw = error.RawMessage();
  // The error whose JSON DuckDB could not read, for want of memory: read here.
  if (error.Type() == duckdb::ExceptionType::SERIALIZATION && raw.starts_with(kUnread)) {
    if (const std::optional<duckdb::ErrorData> read = error_of_json(std::string_view(raw).substr(kUnread.size()))) {
      return duckdb_error_text(*read);
    }
  }
  const bool lost = raw.empty() || (error.Type() == duckdb::ExceptionType::SERIALIZATION &&
                                    (raw.starts_with(kUnwritten) || raw.starts_with(kUnread)));
  if (lost) {
    if (const std::optional<std::size_t> bytes = latest_failed_allocation()) return failed_allocation_text(*bytes);
  }
  return without_shell_advice(error.Message());
}

std::string duckdb_error_text(const std::exception& error) {
  // DuckDB's own exceptions carry their message as JSON; another one's text
  // is its message.
  if (dynamic_cast<const duckdb::Exception*>(&error) == nullptr) return error.what();
  try {
    return duckdb_error_text(duckdb::ErrorData(error));
  } catch (const std::exception&) {
    // Reading DuckDB's own JSON fails only for want of memory: read here,
    // then with less.
    try {
      if (const std::optional<duckdb::ErrorData> read = error_of_json(error.what())) return duckdb_error_text(*read);
    } catch (const std::exception&) {
    }
    const std::optional<std::size_t> bytes = latest_failed_allocation();
    return bytes ? failed_allocation_text(*bytes) : std::string(kFailedAllocationOfUnknownSize);
  }
}

std::unique_ptr<duckdb::DuckDB> open_offline_database(std::optional<uint64_t> maximum_threads) {
  duckdb::DBConfig config;
  config.options.autoinstall_known_extensions = false;
  config.options.autoload_known_extensions = false;
  if (maximum_threads) config.options.maximum_threads = *maximum_threads;
  fit_the_address_space(config, maximum_threads.value_or(processor_count()));
  return std::make_unique<duckdb::DuckDB>(nullptr, &config);
}

}  // namespace tarnel::sql
