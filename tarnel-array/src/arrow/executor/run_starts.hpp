#pragma once
// Where the runs of equal rows of a canonical array start, for the flat road
// of the run-end export: row 0 always, then every row that differs from the
// one before. Two nulls are equal, a null and a value are not; values compare
// by their bytes. Fixed-width values, booleans and strings are compared in
// place, without a scalar per row; other types compare their scalars.

#include <cstdint>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel::arrow_detail {

TarnelResult<std::vector<uint64_t>> run_starts(const ArrayRef& flat, ExecutionCtx& ctx);

}  // namespace tarnel::arrow_detail
