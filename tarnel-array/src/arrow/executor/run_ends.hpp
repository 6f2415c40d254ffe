#pragma once
// Run ends of the Arrow run-ends types (Int16, Int32, Int64), for every road
// of the run-end export.

#include <cstdint>
#include <span>

#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

// "Unsupported run-end index type: {type}".
TarnelError unsupported_run_ends(const arrow::DataType& type);

// `ends` as a node of the run-ends type; an end past the type's largest value
// fails with "Array length {} exceeds run-end index capacity".
TarnelResult<arrow::ExportedArray> run_ends(const arrow::DataType& type, std::span<const uint64_t> ends);

}  // namespace tarnel::arrow_detail
