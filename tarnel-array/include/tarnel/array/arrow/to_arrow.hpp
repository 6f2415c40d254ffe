#pragma once
// Arrays of any encoding out as Arrow arrays.
//
// `to_arrow` is the entry: a target field that names an Arrow extension type
// is first offered to the session's exporters for that name; otherwise, or
// when all decline, `to_arrow_by_type` exports the array as plain data of the
// target's data type, or of `preferred_arrow_type` without a target. Buffers
// are shared with the Arrow array wherever the layouts agree. Every result has
// the array's length (checked). A non-nullable target field does not refuse
// null rows at the top; non-nullable child fields (list elements, struct
// fields) do.
//
// A scanned struct array leaves as a record batch with
//   to_arrow(session, batch, arrow::Field("", schema.struct_type(), false), ctx)
// followed by `ExportedArray::into_c`.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrowSession;
class ExecutionCtx;

TarnelResult<arrow::ExportedArray> to_arrow(const ArrowSession& session, ArrayRef array,
                                            const std::optional<arrow::Field>& target, ExecutionCtx& ctx);

// The data-type dispatch; the target types without an export (Duration,
// Interval, FixedSizeBinary, Union, Map) fail with
// "Conversion to Arrow type {type} is not supported".
TarnelResult<arrow::ExportedArray> to_arrow_by_type(ArrayRef array, const std::optional<arrow::DataType>& type,
                                                    ExecutionCtx& ctx);

// `to_arrow` to a field of `type` with the array's nullability and no metadata.
TarnelResult<arrow::ExportedArray> to_arrow_with_type(ArrayRef array, const arrow::DataType& type, ExecutionCtx& ctx);

// The Arrow type an array gets without a target: offset-based strings,
// binaries and lists keep their offset width (Utf8 or LargeUtf8, List or
// LargeList...), everything else follows its logical type.
TarnelResult<arrow::DataType> preferred_arrow_type(const ArrayRef& array);

// The Arrow dictionary type under which `array` leaves without decoding its
// rows: its codes as keys of their own integer type, its values as
// `value_type`. None when it is not held as codes and values, or when its
// values outnumber its rows (a take's may hold a whole column: decoding the
// rows taken costs less than handing every value over).
std::optional<arrow::DataType> dictionary_arrow_type(const ArrayRef& array, const arrow::DataType& value_type);

}  // namespace tarnel
