#pragma once
// DuckDB's statistics of one column from a file's statistics. DuckDB removes
// rows and whole scans on them, so only sound bounds are handed over: minima
// and maxima, exact or inexact (an inexact one still bounds the values), of
// columns whose values both engines order alike (booleans, integers,
// decimals, dates, times, timestamps, strings without a collation, blobs);
// "no nulls" only from an exact null count of zero; one distinct value from
// an exact constancy.
// Floats (NaN, -0.0) get no bounds, and strings no length: DuckDB packs
// short strings by their length.

#include <duckdb.hpp>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/stats/stats_set.hpp>

namespace tarnel::sql {

// The statistics of a column of Tarnel type `dtype` that DuckDB sees as
// `type`, from the file's statistics `stats` of that column (of type
// `stats_dtype`); unknown statistics when nothing sound is known.
duckdb::unique_ptr<duckdb::BaseStatistics> column_statistics(const StatsSet& stats, const DType& stats_dtype,
                                                              const DType& dtype, const duckdb::LogicalType& type);

}  // namespace tarnel::sql
