#include "read_tarnel/schema_merge.hpp"

#include <duckdb.hpp>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace tarnel::sql::read_tarnel {
namespace {

// `into` with the entries of `from` it lacks.
void merge_metadata(arrow::Metadata& into, const arrow::Metadata& from) {
  for (const auto& [key, value] : from.entries()) {
    const std::optional<std::string_view> held = into.get(key);
    if (!held) {
      into.set(key, value);
    } else if (*held != value) {
      throw duckdb::InvalidInputException("Fail to merge schema due to conflicting metadata. Key '" + key +
                                          "' has different values '" + std::string(*held) + "' and '" + value + "'");
    }
  }
}

struct MergedColumn {
  std::string name;
  DType dtype;
  arrow::Field field;
  size_t files = 0;  // that have it
  bool one_type = true;  // the same type in every file that has it
};

// Text and bytes are one column's values in either form: each file's are
// read as the first file's type, bytes as text only where they are UTF-8.
bool text_or_bytes(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

}  // namespace

MergedColumns merge_file_columns(const std::vector<FileColumns>& files) {
  std::vector<size_t> order(files.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].path < files[b].path; });

  std::vector<MergedColumn> columns;
  std::unordered_map<std::string, size_t> by_name;
  arrow::Metadata metadata;
  for (const size_t index : order) {
    const FileColumns& file = files[index];
    merge_metadata(metadata, file.schema.metadata());
    const StructFields& fields = file.dtype.as_struct_fields();
    for (size_t i = 0; i < fields.size() && i < file.schema.fields().size(); ++i) {
      const std::string name = fields.names()[i].str();
      const std::optional<DType> dtype = fields.field_by_index(i);
      if (!dtype) throw duckdb::InvalidInputException("Failed to read the type of column " + name + " of " + file.path);
      const arrow::Field& field = file.schema.fields()[i];
      const auto [found, fresh] = by_name.try_emplace(name, columns.size());
      if (fresh) {
        columns.push_back(MergedColumn{name, *dtype, field, 1});
        continue;
      }
      MergedColumn& column = columns[found->second];
      const bool same = column.dtype.as_nullable() == dtype->as_nullable() && column.field.data_type() == field.data_type();
      if (!same && !(text_or_bytes(column.dtype) && text_or_bytes(*dtype))) {
        throw duckdb::InvalidInputException("Fail to merge schema field '" + name + "': " + column.dtype.to_string() +
                                            " in one file, " + dtype->to_string() + " in " + file.path);
      }
      column.one_type = column.one_type && same;
      column.dtype = column.dtype.union_nullability(dtype->nullability());
      arrow::Metadata field_metadata = column.field.metadata();
      merge_metadata(field_metadata, field.metadata());
      column.field = column.field.with_nullable(column.field.nullable() || field.nullable()).with_metadata(field_metadata);
      ++column.files;
    }
  }

  MergedColumns merged;
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<arrow::Field> arrow_fields;
  for (MergedColumn& column : columns) {
    const bool everywhere = column.files == files.size();
    merged.in_every_file.push_back(everywhere);
    merged.takes_filters.push_back(everywhere && column.one_type);
    pairs.emplace_back(FieldName(column.name), everywhere ? column.dtype : column.dtype.as_nullable());
    arrow_fields.push_back(everywhere ? column.field : column.field.with_nullable(true));
  }
  merged.dtype = DType::struct_(StructFields::from_pairs(std::move(pairs)), Nullability::NonNullable);
  merged.schema = arrow::Schema(std::move(arrow_fields), std::move(metadata));
  return merged;
}

}  // namespace tarnel::sql::read_tarnel
