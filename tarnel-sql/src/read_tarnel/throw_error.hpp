#pragma once
// Failures of the Tarnel side of the scan as the exceptions DuckDB reports.

#include <duckdb.hpp>

#include <string>

#include <tarnel/error/result.hpp>

namespace tarnel::sql::read_tarnel {

template <class T>
T or_throw(TarnelResult<T> result, const std::string& prefix) {
  if (!result.ok()) throw duckdb::IOException(prefix + result.error().to_string());
  return std::move(result).value();
}

}  // namespace tarnel::sql::read_tarnel
