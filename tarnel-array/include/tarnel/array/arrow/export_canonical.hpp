#pragma once
// Canonical columns handed to Arrow without copying: primitive values, views
// and their data buffers, list-view offsets and sizes become Arrow buffers
// over the same reference-counted bytes, so the exported column outlives the
// arrays it came from. Copies happen only inside the steps called on the way:
// casts, compaction of view buffers, trimming of list-view elements.
//
// Each exporter takes the requested Arrow type, which selects its member:
// a primitive type (Int8 ... Float64), Utf8View or BinaryView, ListView or
// LargeListView (32- or 64-bit offsets and sizes).

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrowSession;
class ExecutionCtx;
class ListViewArray;
class VarBinViewArray;

// Casts to the nullable primitive type matching `type`, executes, and shares
// the values; a value the cast cannot represent is an error.
TarnelResult<arrow::ExportedArray> to_arrow_primitive(ArrayRef array, const arrow::DataType& type,
                                                      ExecutionCtx& ctx);

// Views and data buffers shared in order (after compaction), so buffer
// indices inside the views keep their meaning. Not validated again.
TarnelResult<arrow::ExportedArray> to_arrow_views(const VarBinViewArray& array, const arrow::DataType& type,
                                                  ExecutionCtx& ctx);

// Executes to a list view, trims elements of a flagged list view when more
// than 5% are unused, then exports with `into_arrow_list_view`.
TarnelResult<arrow::ExportedArray> to_arrow_list_view(ArrayRef array, const arrow::DataType& type,
                                                      ExecutionCtx& ctx);
// Elements exported to the element field of `type`; offsets and sizes cast to
// i32 (ListView) or i64 (LargeListView).
TarnelResult<arrow::ExportedArray> into_arrow_list_view(ListViewArray array, const arrow::DataType& type,
                                                        ExecutionCtx& ctx);

}  // namespace tarnel
