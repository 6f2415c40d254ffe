#include "tarnel/sql/offline_database.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string_view>

#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/utils/parallelism.hpp>

#include "duckdb_allocator.hpp"

namespace tarnel::sql {

namespace {

// What each of DuckDB's threads takes of the address space: its stack and
// what its allocator maps for it. Measured: a grouping of 3M rows answered
// under every limit from 250 MB to 1.2 GB at this much, and at half of it
// DuckDB's allocator ran out before its memory limit did and, at times,
// crashed.
constexpr uint64_t kRoomPerThread = uint64_t{32} << 20;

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
// take `kRoomPerThread` each, the memory limit half the room; DuckDB's
// threads, all started from here on, allocate without a thread cache,
// whose making can fail where the allocator cannot recover.
void fit_the_address_space(duckdb::DBConfig& config, uint64_t threads_wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const uint64_t mapped = mapped_bytes();
  const uint64_t room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
  config.options.maximum_threads = std::clamp<uint64_t>(room / kRoomPerThread, 1, std::max<uint64_t>(threads_wanted, 1));
  config.options.maximum_memory = room / 2;
  make_every_duckdb_arena();
  leave_new_duckdb_threads_uncached();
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
    // Reading DuckDB's own JSON fails only for want of memory.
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
