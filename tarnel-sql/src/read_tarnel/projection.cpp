#include "read_tarnel/projection.hpp"

#include <span>
#include <string>
#include <utility>

#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/array/scalar_fn/fns/select/select.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>
#include <tarnel/utils/path_text.hpp>

#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/text_or_bytes.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// A name for a virtual column's field among the table's own.
std::string virtual_field(const StructFields& fields, const char* column) {
  std::string name = column;
  while (fields.field(FieldName(name))) name += '_';
  return name;
}

// `values`, a column of type `dtype`, with only the struct fields that
// `index` names read, the others nulls of their types, and `field`, its
// Arrow field, with those fields nullable; none named: all. A field named
// is read whole, fields of its own too: the layouts read a field below a
// struct's own as a whole. The struct's own nulls are kept.
std::pair<Expression, arrow::Field> fields_read(Expression values, const DType& dtype, const arrow::Field& field,
                                                const duckdb::ColumnIndex& index) {
  if (!index.HasChildren() || !dtype.is_struct() || field.data_type().id() != arrow::TypeId::Struct) {
    return {std::move(values), field};
  }
  const StructFields& fields = dtype.as_struct_fields();
  const std::span<const arrow::Field> arrow_fields = field.data_type().fields();
  std::vector<bool> read(fields.size(), false);
  for (const duckdb::ColumnIndex& child : index.GetChildIndexes()) {
    if (child.GetPrimaryIndex() >= fields.size() || fields.size() != arrow_fields.size()) {
      return {std::move(values), field};
    }
    read[child.GetPrimaryIndex()] = true;
  }
  std::vector<FieldName> read_names;
  for (size_t at = 0; at < fields.size(); ++at) {
    if (read[at]) read_names.push_back(fields.names()[at]);
  }
  const Expression selected = select(FieldNames(std::move(read_names)), std::move(values));
  std::vector<Expression> columns;
  std::vector<arrow::Field> shown;
  for (size_t at = 0; at < fields.size(); ++at) {
    if (read[at]) {
      columns.push_back(get_item(fields.names()[at], selected));
      shown.push_back(arrow_fields[at]);
    } else {
      columns.push_back(null_literal(fields.field_by_index(at)->as_nullable()));
      shown.push_back(arrow_fields[at].with_nullable(true));
    }
  }
  Expression packed = pack(fields.names(), Nullability::NonNullable, std::move(columns));
  if (dtype.is_nullable()) packed = mask_expr(std::move(packed), is_not_null(selected));
  return {std::move(packed), arrow::Field(field.name(), arrow::DataType::struct_(std::move(shown)), field.nullable(),
                                          field.metadata())};
}

}  // namespace

ScanProjection project_columns(const OpenedTable& table, const duckdb::vector<duckdb::ColumnIndex>& column_indexes,
                               const std::vector<bool>& unread) {
  std::vector<FieldName> names;
  std::vector<Expression> columns;
  std::vector<arrow::Field> fields;
  std::vector<std::pair<size_t, DType>> forms;
  bool row_numbers = false;
  bool reads_values = false;
  const StructFields& stored = table.dtype.as_struct_fields();
  const StructFields& shown = table.visible.as_struct_fields();
  for (size_t position = 0; position < column_indexes.size(); ++position) {
    const duckdb::column_t id = column_indexes[position].GetPrimaryIndex();
    if (partition_index(table, id) || (position < unread.size() && unread[position])) {
      names.emplace_back(virtual_field(stored, ("unread_" + std::to_string(position)).c_str()));
      columns.push_back(null_literal(DType::null()));
      fields.emplace_back(std::string(names.back().view()), arrow::DataType::null(), true);
      continue;
    }
    if (id == kRowNumberColumn) {
      row_numbers = true;
      names.emplace_back(virtual_field(stored, kRowNumberName));
      columns.push_back(cast(row_idx(), DType::primitive(PType::I64, Nullability::NonNullable)));
      fields.emplace_back(std::string(names.back().view()), arrow::DataType::int64(), false);
      continue;
    }
    if (id == kFilenameColumn) {
      names.emplace_back(virtual_field(stored, kFilenameName));
      // DuckDB's text is UTF-8; a file system's names need not be.
      columns.push_back(lit(Scalar::from_str(path_to_utf8_lossy(table.path))));
      fields.emplace_back(std::string(names.back().view()), arrow::DataType::utf8(), false);
      continue;
    }
    if (id == kFileIndexColumn) {
      names.emplace_back(virtual_field(stored, kFileIndexName));
      columns.push_back(lit(Scalar::primitive<uint64_t>(table.file_index, Nullability::NonNullable)));
      fields.emplace_back(std::string(names.back().view()), arrow::DataType::uint64(), false);
      continue;
    }
    if (id >= table.schema.fields().size()) {
      // The row id of count(*): no field, but a place among other columns
      // (DuckDB's late materialization adds its row ids to such a scan), as
      // DuckDB finds each column's values at its own position.
      if (column_indexes.size() > 1) {
        names.emplace_back(virtual_field(stored, ("row_id_" + std::to_string(position)).c_str()));
        columns.push_back(null_literal(DType::null()));
        fields.emplace_back(std::string(names.back().view()), arrow::DataType::null(), true);
      }
      continue;
    }
    const arrow::Field& field = table.schema.fields()[id];
    names.emplace_back(field.name());
    const FieldName own_name = table.spelling.column(names.back());  // as this file spells it
    Expression values = get_item(own_name, root());
    reads_values = true;
    const std::optional<DType> stored_dtype = stored.field(own_name);
    const std::optional<DType> shown_dtype = shown.field(names.back());
    if (!stored_dtype && shown_dtype) {  // a table of files of which this one lacks the column
      columns.push_back(null_literal(*shown_dtype));
      fields.push_back(field);
      continue;
    }
    if (stored_dtype && shown_dtype && *stored_dtype != *shown_dtype) {
      // Another file's type: cast to it, text and bytes kept in this file's form and names.
      const DType read_as = in_stored_forms(*shown_dtype, *stored_dtype);
      if (read_as != *shown_dtype) forms.emplace_back(columns.size(), *shown_dtype);
      columns.push_back(read_as == *stored_dtype ? std::move(values) : cast(std::move(values), read_as));
      fields.push_back(field);
      continue;
    }
    if (!stored_dtype) {
      columns.push_back(std::move(values));
      fields.push_back(field);
      continue;
    }
    auto [read, read_field] = fields_read(std::move(values), *stored_dtype, field, column_indexes[position]);
    columns.push_back(std::move(read));
    fields.push_back(std::move(read_field));
  }
  return ScanProjection{pack(FieldNames(std::move(names)), Nullability::NonNullable, std::move(columns)),
                        arrow::DataType::struct_(std::move(fields)), row_numbers, reads_values, std::move(forms)};
}

std::vector<bool> unread_columns(const duckdb::TableFunctionInitInput& input, const std::vector<bool>& plan_unread,
                                 const std::vector<KeptTableFilter>& kept) {
  std::vector<bool> unread(input.column_ids.size(), !input.projection_ids.empty());
  for (const duckdb::idx_t returned : input.projection_ids) {
    if (returned < unread.size()) unread[returned] = false;
  }
  if (plan_unread.size() == unread.size()) {
    for (size_t position = 0; position < unread.size(); ++position) {
      const duckdb::column_t id = input.column_ids[position];
      // count(*)'s row id is no field already.
      if (plan_unread[position] && id != duckdb::COLUMN_IDENTIFIER_EMPTY && id != duckdb::COLUMN_IDENTIFIER_ROW_ID) {
        unread[position] = true;
      }
    }
  }
  for (const KeptTableFilter& filter : kept) {
    if (filter.key < unread.size()) unread[filter.key] = false;
  }
  return unread;
}

}  // namespace tarnel::sql::read_tarnel
