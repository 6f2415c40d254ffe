#pragma once
// Logical types to Arrow types.
//
// Arrow keeps nullability on fields: a converted type drops its own and the
// nested types keep theirs on the fields made for them (list elements are
// named "item", struct children take the struct's field names). Strings and
// bytes leave as views; decimals as Decimal128 up to precision 38 and
// Decimal256 above. Extension types go through the exporters that the
// session holds for their id; unions have no Arrow counterpart here.

#include <string_view>

#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

// The bare Arrow data type. Types whose Arrow form needs field metadata have
// none: Variant, and extensions other than those with a plain Arrow type
// ("Unsupported extension type \"{id}\"").
TarnelResult<arrow::DataType> to_arrow_data_type(const ArrowSession& session, const DType& dtype);

// A field named `name`. Variant becomes a struct of "metadata" and "value"
// marked as "arrow.parquet.variant"; an extension type the field that its
// first answering exporter builds.
TarnelResult<arrow::Field> to_arrow(const ArrowSession& session, std::string_view name, const DType& dtype);

// The schema of a struct type, one field per struct field; its own
// nullability is not represented.
TarnelResult<arrow::Schema> to_arrow_schema(const ArrowSession& session, const DType& dtype);

}  // namespace tarnel
