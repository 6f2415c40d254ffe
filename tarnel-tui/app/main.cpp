// The `tn` program: the command line, then, for a command, one runtime for
// the whole run and the default session bound to it.
#include "descriptor_limit.hpp"
#include "standard_descriptors.hpp"

#include <duckdb/common/exception.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/allocation_reserve.hpp"
#include "tarnel/error/backtrace.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/error/stop_report.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/sql/offline_database.hpp"
#include "tarnel/utils/parallelism.hpp"
#include "tarnel/tui/ending_signals.hpp"
#include "tarnel/tui/error_report.hpp"
#include "tarnel/tui/launch.hpp"
#include "tarnel/utils/escape.hpp"

namespace {

// The program's threads allocate and free buffers of up to a few megabytes
// at a high rate. By default glibc hands such memory back to the system as
// soon as it is free (trimming a thread's heap, unmapping a large block), and
// every hand-back makes all the process's threads flush their address
// translations; converting a file with a dozen threads, that cost a sixth of
// the CPU time. Freed memory is kept for reuse instead, up to these bounds.
// Each arena keeps its own freed memory, so fewer arenas than glibc's default
// (eight per processor) keep less; but a query's threads free what others
// allocated, and with a few arenas for three threads per processor their
// locks were where the scan's threads slept most: one arena per processor
// took a filtered scan of every column at 30M rows from 99 to 71 ms (a third
// less processor time, a third of the context switches) and the convert
// from 1.0 to 0.9 s, for a fifth more peak memory in the convert. Two per
// processor (of at least four), one for each of a worker and an engine
// thread: a partitioned COPY into 3,600 small files, which allocates and
// frees on both at once, took a tenth less processor time and wall time than
// with one, the scans and the convert as fast, the convert's peak memory 5%
// higher.
//
// Under a limit on the address space all of that counts against the limit:
// each arena's reservation (64 MiB, twice that while it is aligned; one per
// processor took most of 1.2 GB and left DuckDB's allocator to fail where it
// crashes), and the padding of each growth of the heap (asked for again when
// the heap cannot grow in place, so that under 64 MiB of room nothing could
// be allocated). Then glibc keeps its defaults, with one arena per GiB of the
// limit.
void tune_malloc() {
  const std::size_t per_processor = std::max<std::size_t>(4, tarnel::processor_count());
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::size_t>(limit.rlim_cur >> 30, 1, per_processor)));
    return;
  }
  ::mallopt(M_ARENA_MAX, static_cast<int>(2 * per_processor));
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 64 << 20);
}

// A stop's report may quote what a file holds: it reaches the terminal as
// every other text of the program does.
std::size_t terminal_stop_report(std::string_view report, std::size_t& pos, std::span<char> out) noexcept {
  return tarnel::write_terminal_text(report, pos, out, tarnel::TerminalLayout::Kept);
}

// The failed allocation behind an exception of DuckDB's that left one of its
// worker threads, where the error of a failed task could not be built for
// want of memory: its own allocator's failure ("Failed to allocate block of
// N bytes", inside the text of the failed parse of its error's JSON), or,
// when its JSON writer or reader failed (they allocate outside the program's
// allocator), the failure this thread, or else the process, remembers.
// Named as every other failed allocation is, in the thread's own record of
// it, since nothing may allocate here. Null for any other exception.
const char* engine_failed_allocation(const std::exception_ptr& error, const char* text) {
  bool unwritten = false;
  try {
    std::rethrow_exception(error);
  } catch (const duckdb::SerializationException&) {
    unwritten = true;
  } catch (const duckdb::Exception&) {
  } catch (...) {
    return nullptr;
  }
  static constexpr std::string_view kEngine = "Failed to allocate block of ";
  if (const char* at = std::strstr(text, kEngine.data())) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(at + kEngine.size(), &end, 10);
    if (end != at + kEngine.size()) {
      tarnel::remember_failed_allocation(static_cast<std::size_t>(bytes));
      return tarnel::last_failed_allocation();
    }
  }
  if (!unwritten) return nullptr;
  if (const char* own = tarnel::last_failed_allocation()) return own;
  const std::optional<std::size_t> latest = tarnel::latest_failed_allocation();
  if (!latest) return nullptr;
  tarnel::remember_failed_allocation(*latest);
  return tarnel::last_failed_allocation();
}

// The error that an exception of DuckDB's that nothing caught stands for (one
// that left a destructor of DuckDB's as the database closed, say), in the
// words and the one line of a failed command's error: DuckDB's exceptions
// carry it as JSON. None for any other exception, or where no memory is left
// to read it.
std::optional<std::string> engine_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const duckdb::Exception& e) {
    try {
      return tarnel::tui::ErrorReport::from_message(tarnel::sql::duckdb_error_text(e)).display();
    } catch (const std::bad_alloc&) {
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Set as `main` begins: before it, the libraries are being loaded.
constinit std::atomic<bool> main_began{false};

// A library that runs out of memory as it is loaded (DuckDB's, whose
// initializers allocate, under a limit just above the least at which the
// program loads) fails what the program was asked, whatever it was: no
// command, not even --version, can run without it. An allocation failing
// there cannot even make its exception, which ends the program by
// `std::terminate` with none. Said in one line, as a command's error is,
// with nothing allocated.
[[noreturn]] void fail_while_loading(const char* failed) {
  static constexpr std::string_view kError = "Error: ";
  const std::string_view text = failed != nullptr ? failed : tarnel::kFailedAllocationOfUnknownSize;
  for (const std::string_view piece : {kError, text, std::string_view("\n")}) {
    if (::write(STDERR_FILENO, piece.data(), piece.size()) < 0) break;
  }
  ::_exit(1);
}

// An exception that nothing caught (an allocation that failed where no
// error can carry it, a thread that could not start) ends the program as a
// stop does, in one line, instead of the C++ runtime's report and an abort;
// one of DuckDB's own errors, on whatever thread, as a failed command does.
// One thrown where none may pass (inside a coroutine's suspension, say)
// ends it while still in flight, before anything caught it: the last
// allocation that failed on this thread is then what threw.
[[noreturn]] void stop_on_uncaught_exception() {
  const std::exception_ptr error = std::current_exception();
  if (!main_began.load(std::memory_order_acquire)) {
    fail_while_loading(error ? tarnel::exception_text(error) : tarnel::last_failed_allocation());
  }
  if (error) {
    const char* text = tarnel::exception_text(error);
    const char* engine = engine_failed_allocation(error, text);
    if (engine == nullptr) {
      if (const std::optional<std::string> failed = engine_error(error)) tarnel::end_as_failed_command(*failed);
    }
    tarnel::tarnel_stop(engine != nullptr ? engine : text);
  }
  const char* failed = std::uncaught_exceptions() > 0 ? tarnel::last_failed_allocation() : nullptr;
  tarnel::tarnel_stop(failed != nullptr ? failed : "uncaught exception");
}

// Installed before any library's initializers run (an executable's
// pre-initialization functions come first), so that a failure in them ends
// as `stop_on_uncaught_exception` says.
void install_terminate_handler(int, char**, char**) { std::set_terminate(stop_on_uncaught_exception); }

}  // namespace

using PreinitFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) constinit const PreinitFunction early_terminate_handler =
    install_terminate_handler;

// DuckDB's database, as it closes, trims every heap of the process. In this
// program a closing database is the Parquet input of a conversion whose
// writer still runs: it handed the pages of the writer's freed buffers back
// to the system (the stalls of every thread while their address translations
// were flushed) and the writer faulted them in again, which made the close
// take about 70 ms where the writer finished the file, and the conversion's
// end wait for it. Freed memory stays with the heaps for reuse (as
// `tune_malloc` keeps it) until the process ends.
extern "C" int malloc_trim(size_t /*pad*/) noexcept { return 0; }

// What making and carrying a failed task's error takes, DuckDB's included,
// with room to spare for a few threads failing at once.
constexpr std::size_t kAllocationReserveBytes = 4 << 20;

int main(int argc, char** argv) {
  main_began.store(true, std::memory_order_release);
  tarnel::tui::hold_closed_standard_descriptors();
  tarnel::tui::raise_descriptor_limit();
  tune_malloc();
  // Decided while memory is left: a stop for want of it shows its stack too.
  tarnel::backtrace_capture_enabled();
  tarnel::tui::clean_up_on_ending_signals();
  tarnel::set_stop_report_writer(terminal_stop_report);
  std::span<const char* const> args(const_cast<const char* const*>(argv), static_cast<size_t>(argc));
  // The runtime shuts down before the process exits, after the command's
  // session has gone.
  std::optional<tarnel::Runtime> runtime;
  // Made only for a command: help, version and a command-line error answer
  // whatever the environment holds.
  const auto make_session = [&]() -> tarnel::TarnelResult<tarnel::TarnelSession> {
    // Held for a command's tasks alone: help, version and the parser need
    // no room for a task's error, and the held room would make them fail
    // under limits where they answer without it.
    tarnel::hold_allocation_reserve(kAllocationReserveBytes);
    TN_ASSIGN_OR_RETURN(const tarnel::tui::ProgramEnvironment env, tarnel::tui::read_program_environment());
    try {
      // Its first workers start now, so that a thread that cannot start
      // fails the command here rather than somewhere inside it.
      runtime.emplace(tarnel::RuntimeOptions{.worker_threads = env.worker_threads, .start_workers = true});
    } catch (...) {
      // "Failed building the Runtime: Io: mapping a thread stack: Cannot
      // allocate memory (os error 12)"
      return tarnel::io_detail::error_from_exception(std::current_exception())
          .with_context("Failed building the Runtime");
    }
    tarnel::TarnelSession session = tarnel::tui::make_program_session(env);
    tarnel::with_runtime(session, runtime->handle());
    return session;
  };
  // Commands run on the main thread and wait for their asynchronous work
  // with `block_on`.
  const int status = tarnel::tui::launch(args, make_session);
  return status;
}
