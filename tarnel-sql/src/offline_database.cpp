#include "tarnel/sql/offline_database.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string_view>

#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/io/owned_stack_thread.hpp>
#include <tarnel/utils/parallelism.hpp>

#include "duckdb_allocator.hpp"
#include "duckdb_error_json.hpp"
#include "spill_folder.hpp"

namespace tarnel::sql {

namespace {

// What each of DuckDB's threads takes of the address space: its stack and
// what its allocator maps for it. Measured, with stacks of 8 MiB: a
// grouping of 3M rows answered under every limit from 250 MB to 1.2 GB at
// this much, and at half of it DuckDB's allocator ran out before its memory
// limit did and, at times, crashed.
constexpr uint64_t kRoomPerThread = uint64_t{32} << 20;
constexpr uint64_t kMeasuredStack = uint64_t{8} << 20;

// What each of DuckDB's threads needs of its memory limit at least (DuckDB's
// own rule of thumb is 125 MB). With more threads than that, an aggregation
// that should spill runs out instead, its threads' partitions held at once:
// 2.8M groups of 100-byte strings on 16 threads failed under every limit up
// to 1.3 GB and now and then under 1.5 GB; at this much they answered in
// every run under 1.5 GB and in all but about one in a hundred down to 1 GB.
constexpr uint64_t kMemoryPerThread = uint64_t{128} << 20;

// The address space the process has mapped now.
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// What opening DuckDB's database takes of the address space once its
// allocator's arenas are made, measured at about 2.8 MB, and some to spare.
// Run out of memory while it opens, DuckDB's library fails where it cannot
// recover: the ICU extension, loading, reads
// its list of collation locales, which ICU leaves counted but missing when
// that list's array cannot be allocated (a segmentation fault), and its
// parser's failed allocations are bare `std::bad_alloc`s.
constexpr std::size_t kRoomToOpen = std::size_t{4} << 20;

// Asks for the room to open DuckDB in, and gives it back for DuckDB to open
// in: where it cannot be had, the command fails with that allocation before
// DuckDB begins.
void make_room_to_open() {
  void* room = ::mmap(nullptr, kRoomToOpen, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) throw AllocationFailed(kRoomToOpen);
  ::munmap(room, kRoomToOpen);
}

// Under a limit on the address space (RLIMIT_AS), DuckDB's threads and its
// memory limit follow the room the process has left: its own defaults follow
// the machine (a thread per processor, most of its memory), and past the
// limit its allocator fails where it cannot recover (a crash in a thread's
// cache flush) rather than with DuckDB's out-of-memory error. The threads
// take `kRoomPerThread` each, and what a stack larger than the one measured
// maps more (the stack limit gives each new thread's stack, mapped whole as
// it starts); the memory limit is half the room they leave, and there are no
// more threads than it has `kMemoryPerThread`s. DuckDB's threads, all
// started from here on, allocate without a thread cache, whose making can
// fail where the allocator cannot recover.
void fit_the_address_space(duckdb::DBConfig& config, uint64_t threads_wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const uint64_t mapped = mapped_bytes();
  const uint64_t room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
  const uint64_t stack = default_thread_stack_bytes();
  const uint64_t more_stack = stack > kMeasuredStack ? stack - kMeasuredStack : 0;
  const auto memory_beside = [&](uint64_t threads) {
    const uint64_t stacks = (threads - 1) * more_stack;  // the statement's own thread is one of them
    return (room > stacks ? room - stacks : 0) / 2;
  };
  const uint64_t fit =
      std::clamp<uint64_t>(room / (kRoomPerThread + more_stack), 1, std::max<uint64_t>(threads_wanted, 1));
  // The most threads whose memory limit has `kMemoryPerThread` for each: with
  // large stacks each thread fewer leaves it a good deal larger.
  uint64_t threads = fit;
  while (threads > 1 && memory_beside(threads) / kMemoryPerThread < threads) --threads;
  config.options.maximum_threads = threads;
  config.options.maximum_memory = memory_beside(threads);
  make_every_duckdb_arena();
  leave_new_duckdb_threads_uncached();
  make_room_to_open();
}

constexpr std::string_view kUnwritten = "Failed to write JSON string: ";
constexpr std::string_view kUnread = "Failed to parse JSON string: ";

// `error`, or the error whose JSON DuckDB could not read (for want of
// memory) that `error` stands for, read here.
duckdb::ErrorData readable(duckdb::ErrorData error) {
  while (error.Type() == duckdb::ExceptionType::SERIALIZATION && error.RawMessage().starts_with(kUnread)) {
    std::optional<duckdb::ErrorData> read = error_of_json(std::string_view(error.RawMessage()).substr(kUnread.size()));
    if (!read) break;
    error = std::move(*read);
  }
  return error;
}

// The failed allocation the process remembers last, or that one failed.
std::string remembered_failed_allocation() {
  const std::optional<std::size_t> bytes = latest_failed_allocation();
  return bytes ? failed_allocation_text(*bytes) : std::string(kFailedAllocationOfUnknownSize);
}

// What a `std::bad_alloc` of DuckDB's own (its parser's, its buffers') says
// where DuckDB has not made it its out-of-memory error: only its type.
constexpr std::string_view kBareBadAlloc = "std::bad_alloc";

// The failed allocation that an error DuckDB could not put into words
// stands for, when the process remembers one.
std::optional<std::string> lost_for_want_of_memory(const duckdb::ErrorData& error) {
  const std::string& raw = error.RawMessage();
  const bool lost = raw.empty() || (error.Type() == duckdb::ExceptionType::SERIALIZATION &&
                                    (raw.starts_with(kUnwritten) || raw.starts_with(kUnread)));
  if (!lost) return std::nullopt;
  const std::optional<std::size_t> bytes = latest_failed_allocation();
  if (!bytes) return std::nullopt;
  return failed_allocation_text(*bytes);
}

// DuckDB's error that `error` carries as JSON: read by DuckDB, else here
// with less memory; none when neither could.
std::optional<duckdb::ErrorData> error_data_of(const std::exception& error) {
  try {
    return readable(duckdb::ErrorData(error));
  } catch (const std::exception&) {
  }
  try {
    if (std::optional<duckdb::ErrorData> read = error_of_json(error.what())) return readable(std::move(*read));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// What `tell` makes of the error that `error` carries: DuckDB's own
// exceptions carry it as JSON; another one's text is its message. When the
// JSON cannot be read for want of memory, or a bare `std::bad_alloc`: the
// failed allocation again.
template <class Tell>
std::string text_of(const std::exception& error, Tell&& tell) {
  if (dynamic_cast<const duckdb::Exception*>(&error) == nullptr) {
    return error.what() == kBareBadAlloc ? remembered_failed_allocation() : error.what();
  }
  try {
    if (const std::optional<duckdb::ErrorData> data = error_data_of(error)) return tell(*data);
  } catch (const std::exception&) {
  }
  return remembered_failed_allocation();
}

// DuckDB's words of an out-of-memory error, which end with advice for its own shell.
std::string without_advice(std::string message) {
  static constexpr std::string_view kAdvice = "\n\nPossible solutions:";
  const size_t advice = message.find(kAdvice);
  if (advice != std::string::npos) message.resize(advice);
  return message;
}

}  // namespace

std::string without_shell_advice(std::string message) {
  return message.starts_with("Out of Memory Error: ") ? without_advice(std::move(message)) : message;
}

std::string duckdb_error_text(const duckdb::ErrorData& error) {
  const duckdb::ErrorData read = readable(error);
  if (std::optional<std::string> lost = lost_for_want_of_memory(read)) return std::move(*lost);
  return without_shell_advice(read.Message());
}

std::string duckdb_error_text(const std::exception& error) {
  return text_of(error, [](const duckdb::ErrorData& data) { return duckdb_error_text(data); });
}

std::string duckdb_error_message(const std::exception& error) {
  return text_of(error, [](const duckdb::ErrorData& data) -> std::string {
    if (std::optional<std::string> lost = lost_for_want_of_memory(data)) return std::move(*lost);
    return data.Type() == duckdb::ExceptionType::OUT_OF_MEMORY ? without_advice(data.RawMessage()) : data.RawMessage();
  });
}

std::unique_ptr<duckdb::DuckDB> open_offline_database(const DatabaseSettings& settings,
                                                      std::optional<uint64_t> maximum_threads) {
  duckdb::DBConfig config;
  config.options.autoinstall_known_extensions = false;
  config.options.autoload_known_extensions = false;
  if (maximum_threads) config.options.maximum_threads = *maximum_threads;
  const std::string spill_folder = new_spill_folder(settings);
  config.options.temporary_directory = spill_folder;
  fit_the_address_space(config, maximum_threads.value_or(processor_count()));
  auto db = std::make_unique<duckdb::DuckDB>(nullptr, &config);
  register_spill_folder(*db->instance, spill_folder);
  return db;
}

}  // namespace tarnel::sql
