// Structs to Arrow Struct, field by field: to the target fields by position,
// or to each field's preferred Arrow type without targets.

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel::arrow_detail {

using arrow::Field;

namespace {

// The field arrays under their names: the target fields by position, or the
// array's own names with each field's preferred Arrow type.
TarnelResult<ExportedArray> struct_from_fields(std::optional<std::span<const Field>> targets, const StructFields& names,
                                               std::vector<ArrayRef> columns, NullBuffer nulls, uint64_t len,
                                               ExecutionCtx& ctx) {
  if (targets && targets->size() != columns.size())
    return TarnelError::other(fmt::format("StructArray has {} fields, but target Arrow type has {} fields",
                                          columns.size(), targets->size()));
  auto session = ctx.session().get_or_insert_default<ArrowSession>();
  std::vector<Field> fields;
  arrow::ArrowArrayData data = node(len, std::move(nulls), {});
  fields.reserve(columns.size());
  data.children.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    ArrayRef& column = columns[i];
    if (targets) {
      const Field& target = (*targets)[i];
      TN_ASSIGN_OR_RETURN(ExportedArray child, to_arrow(*session, std::move(column), target, ctx));
      if (!target.nullable() && child.data.null_count != 0)
        return TarnelError::other(fmt::format(
            "Cannot convert field '{}' to non-nullable Arrow field because it contains nulls", target.name()));
      fields.emplace_back(target.name(), std::move(child.data_type), target.nullable(), target.metadata());
      data.children.push_back(std::move(child.data));
    } else {
      const bool nullable = column.dtype().is_null() || column.dtype().is_nullable();
      TN_ASSIGN_OR_RETURN(ExportedArray child, to_arrow(*session, std::move(column), std::nullopt, ctx));
      fields.emplace_back(names.names()[i].str(), std::move(child.data_type), nullable);
      data.children.push_back(std::move(child.data));
    }
  }
  return ExportedArray{DataType::struct_(std::move(fields)), std::move(data)};
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_struct(ArrayRef array, std::optional<std::span<const Field>> targets,
                                            ExecutionCtx& ctx) {
  if (!array.dtype().is_struct()) return cannot_export(array.dtype(), DataType::struct_({}));
  const uint64_t len = array.len();
  // A pack is exported from its children, never built: it has no null rows.
  if (const std::optional<ScalarFnArray> fn = ScalarFnArray::from_array(array); fn && fn->scalar_fn().is<PackFn>())
    return struct_from_fields(targets, array.dtype().as_struct_fields(), fn->children(), NullBuffer{}, len, ctx);
  TN_ASSIGN_OR_RETURN(StructArray s, to_struct(std::move(array), ctx));
  StructParts parts = std::move(s).into_parts();
  // The validity is executed before the fields are counted: its failure is the one reported.
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(parts.validity, len, ctx));
  return struct_from_fields(targets, parts.struct_fields, std::move(parts.fields), std::move(nulls), len, ctx);
}

}  // namespace tarnel::arrow_detail
