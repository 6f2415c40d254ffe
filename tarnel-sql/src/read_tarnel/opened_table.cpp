#include "read_tarnel/opened_table.hpp"

#include <algorithm>

#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/file/open/file_stats_reader.hpp>

#include "read_tarnel/shared_work.hpp"

namespace tarnel::sql::read_tarnel {

void PartitionValues::check_read(size_t column) const {
  if (column < failures.size() && !failures[column].empty()) throw duckdb::InvalidInputException(failures[column]);
}

bool ruled_out(const OpenedTable& file, const Expression& filter) {
  const auto* with_stats = dynamic_cast<const FileStatsLayoutReader*>(&*file.reader);
  if (with_stats == nullptr) return false;
  const TarnelResult<bool> pruned = with_stats->prunes_file(file.spelling.in_file(filter));
  return pruned.ok() && *pruned;
}

TarnelResult<LayoutReaderRef> scan_reader(const OpenedTable& file, bool filtered) {
  if (!file.file || !filtered) return file.reader;
  // A file of its own shares no reader with the bind's.
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader,
                      TarnelFile(file.file->footer(), file.file->segment_source(), file.file->session()).layout_reader());
  // The plan has checked the file's statistics (ruled_out) under the filter
  // and those DuckDB applies: the scan under the filter alone would only
  // check them again.
  if (const auto* with_stats = dynamic_cast<const FileStatsLayoutReader*>(&*reader)) return with_stats->inner();
  return reader;
}

std::vector<char> ruled_out_files(const std::vector<std::shared_ptr<const OpenedTable>>& files,
                                  const Expression& filter) {
  std::vector<char> out(files.size(), 0);
  share_work(files.size(), helpers_for(files.size()), [&](size_t index) {
    try {
      out[index] = ruled_out(*files[index], filter) ? 1 : 0;
    } catch (...) {
      // Out of memory, say: a file not ruled out is still read right.
    }
  });
  return out;
}

std::optional<size_t> partition_index(const OpenedTable& table, duckdb::column_t column) {
  const auto found = std::find(table.partition_columns.begin(), table.partition_columns.end(), column);
  if (found == table.partition_columns.end()) return std::nullopt;
  return static_cast<size_t>(found - table.partition_columns.begin());
}

std::optional<FilterColumn> table_column(const OpenedTable& table, duckdb::idx_t column) {
  if (partition_index(table, column)) return std::nullopt;  // not read: the path gives it
  const StructFields& fields = table.dtype.as_struct_fields();
  if (column >= fields.size() || column >= table.types.size()) return std::nullopt;
  std::optional<DType> dtype = fields.field_by_index(column);
  if (!dtype) return std::nullopt;
  const FieldName name = table_column_name(table, column);
  return FilterColumn{get_item(name, root()), std::move(*dtype), table.types[column], name.str()};
}

FieldName table_column_name(const OpenedTable& table, size_t column) {
  return FieldName(table.schema.fields()[column].name());
}

bool may_take_filters(const OpenedTable& table, duckdb::idx_t column) {
  const StructFields& fields = table.dtype.as_struct_fields();
  if (column >= fields.size() || column >= table.types.size() || partition_index(table, column)) return false;
  return column >= table.in_every_file.size() || table.in_every_file[column];
}

SplitTableFilters split_scan_filters(const OpenedTable& table, const duckdb::TableFilterSet& filters,
                                     const duckdb::vector<duckdb::column_t>& column_ids, bool push) {
  return split_table_filters(
      filters,
      [&](duckdb::idx_t key) -> std::optional<FilterColumn> {
        // The row number and the row id have no column of the file.
        if (key >= column_ids.size() || column_ids[key] >= table.schema.fields().size()) return std::nullopt;
        if (column_ids[key] < table.in_every_file.size() && !table.in_every_file[column_ids[key]]) return std::nullopt;
        return table_column(table, column_ids[key]);
      },
      push, table.session);
}

}  // namespace tarnel::sql::read_tarnel
