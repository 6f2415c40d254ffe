#include "read_tarnel/projection.hpp"

#include <string>

#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>

#include "read_tarnel/duckdb_arrow_scan.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// A name for a virtual column's field among the table's own.
std::string virtual_field(const StructFields& fields, const char* column) {
  std::string name = column;
  while (fields.field(FieldName(name))) name += '_';
  return name;
}

}  // namespace

ScanProjection project_columns(const OpenedTable& table, const duckdb::vector<duckdb::column_t>& column_ids,
                               const std::vector<bool>& unread) {
  std::vector<FieldName> names;
  std::vector<Expression> columns;
  std::vector<arrow::Field> fields;
  bool row_numbers = false;
  const StructFields& stored = table.dtype.as_struct_fields();
  const StructFields& shown = table.visible.as_struct_fields();
  for (size_t position = 0; position < column_ids.size(); ++position) {
    const duckdb::column_t id = column_ids[position];
    if (position < unread.size() && unread[position]) {
      if (id == kRowNumberColumn) {
        names.emplace_back(virtual_field(stored, kRowNumberName));
        columns.push_back(lit_null(DType::primitive(PType::I64, Nullability::Nullable)));
        fields.emplace_back(std::string(names.back().view()), arrow::DataType::int64(), true);
      } else if (id == kFilenameColumn) {
        names.emplace_back(virtual_field(stored, kFilenameName));
        columns.push_back(lit_null(DType::utf8(Nullability::Nullable)));
        fields.emplace_back(std::string(names.back().view()), arrow::DataType::utf8(), true);
      } else if (id < table.schema.fields().size()) {
        const arrow::Field& field = table.schema.fields()[id];
        names.emplace_back(field.name());
        columns.push_back(lit_null(*shown.field(FieldName(field.name()))));
        fields.push_back(field.with_nullable(true));
      }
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
      columns.push_back(lit(Scalar::from_str(table.path)));
      fields.emplace_back(std::string(names.back().view()), arrow::DataType::utf8(), false);
      continue;
    }
    if (id >= table.schema.fields().size()) continue;  // the row id of count(*): no field
    const arrow::Field& field = table.schema.fields()[id];
    names.emplace_back(field.name());
    Expression values = get_item(FieldName(field.name()), root());
    const std::optional<DType> stored_dtype = stored.field(FieldName(field.name()));
    const std::optional<DType> shown_dtype = shown.field(FieldName(field.name()));
    if (!stored_dtype && shown_dtype) {  // a table of files of which this one lacks the column
      columns.push_back(lit_null(*shown_dtype));
      fields.push_back(field);
      continue;
    }
    if (stored_dtype && shown_dtype && *stored_dtype != *shown_dtype) values = cast(std::move(values), *shown_dtype);
    columns.push_back(std::move(values));
    fields.push_back(field);
  }
  return ScanProjection{pack(FieldNames(std::move(names)), Nullability::NonNullable, std::move(columns)),
                        arrow::DataType::struct_(std::move(fields)), row_numbers};
}

std::vector<bool> unread_columns(const duckdb::TableFunctionInitInput& input, const std::vector<KeptTableFilter>& kept) {
  std::vector<bool> unread(input.column_ids.size(), !input.projection_ids.empty());
  for (const duckdb::idx_t returned : input.projection_ids) {
    if (returned < unread.size()) unread[returned] = false;
  }
  for (const KeptTableFilter& filter : kept) {
    if (filter.key < unread.size()) unread[filter.key] = false;
  }
  return unread;
}

}  // namespace tarnel::sql::read_tarnel
