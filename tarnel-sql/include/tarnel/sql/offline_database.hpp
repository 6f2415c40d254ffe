#pragma once
// The one way this program starts an embedded DuckDB, and the one way a
// failure DuckDB throws becomes a TarnelError.

#include <duckdb.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <tarnel/error/result.hpp>

#include "tarnel/sql/database_settings.hpp"

namespace tarnel::sql {

// An in-memory database that never installs or loads an extension by itself:
// there is no network to fetch one from, and one loaded behind the caller's
// back would change what a statement means. `maximum_threads` bounds
// DuckDB's own threads (none: DuckDB's default). Under a limit on the
// process's address space, its threads and its memory limit follow the room
// left (32 MiB of it a thread, half of it the memory limit), so that running
// out ends a statement with DuckDB's out-of-memory error. What it spills
// goes into a folder of the process's own in the system's temporary folder
// that `settings` name (spill_folder.hpp), never into the working folder.
// Throws what DuckDB throws.
std::unique_ptr<duckdb::DuckDB> open_offline_database(const DatabaseSettings& settings,
                                                      std::optional<uint64_t> maximum_threads = std::nullopt);

// DuckDB's error text as this program reports it: DuckDB ends its
// out-of-memory error with advice for its own shell (settings to change, a
// link) that no option of this program follows; the error's first line is
// the error.
std::string without_shell_advice(std::string message);

// DuckDB's error as this program reports it: its message, without the
// shell's advice. An error that DuckDB could not put into words for want of
// memory (its message empty, or its JSON writer's or reader's own failure in
// place of it) is the failed allocation the process remembers, when it
// remembers one.
std::string duckdb_error_text(const duckdb::ErrorData& error);
// The same of an exception: DuckDB's carry their message as JSON, read by
// DuckDB or, when it runs out of memory reading it, here (when neither can:
// the failed allocation again, without its size when the process knows of
// none); another exception's text is its message. DuckDB's JSON itself is
// never the text.
std::string duckdb_error_text(const std::exception& error);
// The same without the label of the error's type (DuckDB's raw message),
// nor the advice for its shell.
std::string duckdb_error_message(const std::exception& error);

namespace detail {
template <class T>
struct AsResult {
  using type = TarnelResult<T>;
};
template <class T>
struct AsResult<TarnelResult<T>> {
  using type = TarnelResult<T>;
};
}  // namespace detail

// What `run()` returns (a TarnelResult as it is), or the exception it threw
// as the error `describe(message)` makes of its `duckdb_error_text`. DuckDB
// reports most failures by throwing, from calls that give no sign of it.
template <class Run, class Describe>
auto catch_duckdb(Run&& run, Describe&& describe) -> typename detail::AsResult<std::invoke_result_t<Run&>>::type {
  using Returned = std::invoke_result_t<Run&>;
  try {
    if constexpr (std::is_void_v<Returned>) {
      run();
      return {};
    } else {
      return run();
    }
  } catch (const std::exception& e) {
    return describe(duckdb_error_text(e));
  }
}

// The same, the exception's message as an external error.
template <class Run>
auto catch_duckdb(Run&& run) {
  return catch_duckdb(std::forward<Run>(run), [](std::string message) { return TarnelError::external(std::move(message)); });
}

}  // namespace tarnel::sql
