#pragma once
// Failures of the Tarnel side of the scan as the exceptions DuckDB reports.
// A failure of one file names it: a glob may name thousands.

#include <duckdb.hpp>

#include <concepts>
#include <string>
#include <string_view>

#include <tarnel/error/result.hpp>

namespace tarnel::sql::read_tarnel {

// The value of `result`, or DuckDB's exception: `prefix()`, then the error.
// The prefix is made only on the way out, so a call on every unit of a scan
// writes no file name.
template <class T, std::invocable Prefix>
T or_throw(TarnelResult<T> result, Prefix&& prefix) {
  if (!result.ok()) throw duckdb::IOException(prefix() + result.error().to_string());
  return std::move(result).value();
}

template <class T>
T or_throw(TarnelResult<T> result, const std::string& prefix) {
  return or_throw(std::move(result), [&prefix] { return prefix; });
}

// What the failure to open the file at `path` begins with; the failure
// follows. A path stands in a line as given, as in DuckDB's own lines and in
// the failures it wraps (an open's own names it again): whoever shows the
// line shows every path in it one way (`tn` as text from a file).
inline std::string failed_to_open(std::string_view path) {
  return "Failed to open Tarnel file " + std::string(path) + ": ";
}

// The same of a failure while the file's scan is planned or its rows are
// read, as a context over the failure shows it.
inline std::string failed_to_read(std::string_view path) {
  return "Failed to read Tarnel file: " + std::string(path) + ":\n  ";
}

// The same of a failure while the file's rows are handed to DuckDB as
// Arrow: executing their encodings and checking codes and offsets there
// fails on a damaged file.
inline std::string failed_to_convert(std::string_view path) {
  return failed_to_read(path) + "Failed to convert to Arrow: ";
}

}  // namespace tarnel::sql::read_tarnel
