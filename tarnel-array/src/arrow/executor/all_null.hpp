#pragma once
// The Arrow array of a type whose every row is null.

#include <cstdint>

#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

// Every bitmap bit clear and every value, offset and key zero (a dictionary
// over one null value, a run-end array of one run over one null value), so
// that no read under the nulls leaves the buffers. A union refuses.
TarnelResult<arrow::ExportedArray> all_null_array(const arrow::DataType& type, uint64_t len);

}  // namespace tarnel::arrow_detail
