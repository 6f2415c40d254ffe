#include "read_tarnel/file_statistics.hpp"

#include "persistent/column_statistics.hpp"

namespace tarnel::sql::read_tarnel {

duckdb::unique_ptr<duckdb::BaseStatistics> file_column_statistics(const OpenedTable& file, const FieldName& name,
                                                                  const duckdb::LogicalType& type) {
  // A file of many has them in its footer alone, of which it holds thousands.
  const std::optional<FileStatistics>& statistics = file.file ? file.file->footer().statistics : file.statistics;
  if (!statistics) return nullptr;
  const StructFields& fields = file.dtype.as_struct_fields();
  const std::optional<size_t> index = fields.find(file.spelling.column(name));
  if (!index || *index >= statistics->size()) return nullptr;
  const std::optional<DType> dtype = fields.field_by_index(*index);
  if (!dtype) return nullptr;
  const auto [stats, stats_dtype] = statistics->get(*index);
  return column_statistics(stats, stats_dtype, *dtype, type);
}

bool statistics_within(const duckdb::BaseStatistics& stats, const duckdb::BaseStatistics& bounds) {
  // The bounds widened by `stats` are the bounds unchanged. A distinct count
  // is DuckDB's estimate of a cost, no bound.
  duckdb::BaseStatistics widened = bounds.Copy();
  widened.Merge(stats);
  widened.SetDistinctCount(0);
  duckdb::BaseStatistics unchanged = bounds.Copy();
  unchanged.SetDistinctCount(0);
  return widened.ToString() == unchanged.ToString();
}

}  // namespace tarnel::sql::read_tarnel
