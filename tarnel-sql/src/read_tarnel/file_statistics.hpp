#pragma once
// DuckDB's statistics of one file of a table, and whether those of a file
// stay within the statistics DuckDB planned a statement with.

#include <duckdb.hpp>

#include <tarnel/array/dtype/field_names.hpp>

#include "read_tarnel/opened_table.hpp"

namespace tarnel::sql::read_tarnel {

// DuckDB's statistics of the table's column called `name` in `file`, of DuckDB's
// type `type`; none when the file lacks it or has no statistics.
duckdb::unique_ptr<duckdb::BaseStatistics> file_column_statistics(const OpenedTable& file, const FieldName& name,
                                                                  const duckdb::LogicalType& type);

// Whether values that `stats` describes lie within `bounds`: no null where
// `bounds` has none, no value where it has only nulls, none outside its
// minimum and maximum. What DuckDB worked out from `bounds` (a filter always
// true, a narrower type for a sum or a grouping) then holds of them too.
bool statistics_within(const duckdb::BaseStatistics& stats, const duckdb::BaseStatistics& bounds);

}  // namespace tarnel::sql::read_tarnel
