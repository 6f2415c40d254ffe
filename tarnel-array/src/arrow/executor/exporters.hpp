#pragma once
// The arms of the export dispatch, one per family of Arrow target types.
// Each takes the array over and returns a node of exactly its length.

#include <optional>
#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {
class ExecutionCtx;
}

namespace tarnel::arrow_detail {

using arrow::DataType;
using arrow::ExportedArray;

TarnelResult<ExportedArray> to_arrow_null(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<ExportedArray> to_arrow_bool(ArrayRef array, ExecutionCtx& ctx);
// Date32, Date64, Time32, Time64, Timestamp; the array's temporal type must match.
TarnelResult<ExportedArray> to_arrow_temporal(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
// Fails unless a temporal extension array's unit (and zone) matches `type`.
TarnelResult<void> check_temporal_arrow_type(const DType& dtype, const DataType& type);
// Binary, LargeBinary, Utf8, LargeUtf8.
TarnelResult<ExportedArray> to_arrow_bytes(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
// BinaryView, Utf8View, after a cast to the matching nullable logical type.
TarnelResult<ExportedArray> to_arrow_view(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
// List, LargeList.
TarnelResult<ExportedArray> to_arrow_list(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
TarnelResult<ExportedArray> to_arrow_fixed_size_list(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
// Without `fields`, the children's names and types come from the array.
TarnelResult<ExportedArray> to_arrow_struct(ArrayRef array, std::optional<std::span<const arrow::Field>> fields,
                                            ExecutionCtx& ctx);
TarnelResult<ExportedArray> to_arrow_dictionary(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
TarnelResult<ExportedArray> to_arrow_decimal(ArrayRef array, const DataType& type, ExecutionCtx& ctx);
TarnelResult<ExportedArray> to_arrow_run_end(ArrayRef array, const DataType& type, ExecutionCtx& ctx);

}  // namespace tarnel::arrow_detail
