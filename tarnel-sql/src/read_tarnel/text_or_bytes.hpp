#pragma once
// Text and bytes are one column's values in either form (schema_merge.hpp):
// a table over files that disagree reads each file's values in the file's own
// form and names, cast to the table's nullability and members, and only then
// gives them the table's form and names with the array library's text/bytes
// cast, which shares their views and data buffers; bytes become text only
// where every valid row is UTF-8.

#include <span>
#include <utility>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/dtype/dtype.hpp>

namespace tarnel::sql::read_tarnel {

// Whether values of `dtype` are text or bytes.
bool text_or_bytes(const DType& dtype);

// `shown` with, at each place where it and `stored` both hold text or bytes,
// the form `stored` has there, and its struct members named as `stored`
// names them (column_names.hpp); equal to `shown` where the two agree.
DType in_stored_forms(const DType& shown, const DType& stored);

// `array`, of type `in_stored_forms(target, …)`, in the forms and names of
// `target`: bytes that are no text fail as the view array's validation does.
TarnelResult<ArrayRef> in_forms_of(ArrayRef array, const DType& target, ExecutionCtx& ctx);

// The scan's `columns` with each column `forms` names (by position) in the
// forms of the type it gives.
TarnelResult<ArrayRef> columns_in_forms(StructArray columns, std::span<const std::pair<size_t, DType>> forms,
                                        ExecutionCtx& ctx);

}  // namespace tarnel::sql::read_tarnel
