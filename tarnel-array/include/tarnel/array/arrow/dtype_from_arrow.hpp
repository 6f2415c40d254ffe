#pragma once
// Arrow types to logical types.
//
// Every Arrow string kind becomes Utf8 and every binary kind Binary; list
// kinds become List; dictionaries and run-end encoded types become their
// value type; dates, times and timestamps the temporal extension types.
// Duration, Interval, FixedSizeBinary, Union and Map have no logical type.
// Extension types are recognised only by the field metadata key
// "ARROW:extension:name": "arrow.parquet.variant" always, any other name
// when an importer of the session claims it.

#include <span>

#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrowSession;

// The primitive type of an Arrow integer or floating-point type; any other
// fails with "Arrow datatype {} cannot be converted to ptype".
TarnelResult<PType> ptype_try_from_arrow(const arrow::DataType& type);

// The logical type of `type` with nullability `n` (Null stays Null); a type
// without one fails with "Arrow data type not supported: {}".
TarnelResult<DType> dtype_try_from_arrow_type(const arrow::DataType& type, Nullability n);

// The same for a type the caller knows to have a logical type (one it built
// itself, never one read from outside): a refused type stops the program
// under the context "arrow data type to dtype".
DType dtype_from_arrow_type(const arrow::DataType& type, Nullability n);

// One field without the session: Variant for "arrow.parquet.variant", else by
// its data type and nullable flag.
TarnelResult<DType> dtype_from_arrow_field_direct(const arrow::Field& field);

// Names copied, each field converted with `dtype_from_arrow_field_direct`.
TarnelResult<StructFields> struct_fields_from_arrow_fields(std::span<const arrow::Field> fields);

// The non-nullable struct of a schema's fields, without the session; a
// failing field fails the whole under the context "arrow schema to dtype".
TarnelResult<DType> dtype_from_arrow_schema(std::span<const arrow::Field> fields);

// With the session: importers registered for a field's extension name are
// asked first, at every depth.
TarnelResult<DType> dtype_from_arrow_field(const ArrowSession& session, const arrow::Field& field);
TarnelResult<DType> dtype_from_arrow_schema(const ArrowSession& session, std::span<const arrow::Field> fields);

}  // namespace tarnel
