#pragma once
// A session holding the array library and the run-end encoding, builders of
// small run-end arrays, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/runend/runend.hpp"
#include "tarnel/runend/runend_plugin.hpp"

namespace tarnel::runend_testing {

using namespace tarnel::runend;

inline const TarnelSession& session() { return test::shared_family_session<add_runend_session_parts>(); }

using test::bools;
using test::error_text;
using test::has;
using test::nullable;
using test::prim;
using Ints = test::IntRows;

// A checked run-end array over primitive ends of type E.
template <class E = uint32_t>
ArrayRef runs(std::vector<E> ends, ArrayRef values, uint64_t offset, uint64_t len) {
  ExecutionCtx ctx(session());
  return tarnel_expect(RunEndArray::try_new(prim<E>(std::move(ends)), std::move(values), offset, len, ctx),
                       "valid run-end array");
}

// Each row of an integer or boolean array, read through scalar access (none for a null row).
inline Ints rows_of(const ArrayRef& array) { return test::int_rows(array, session()); }

// The rows of the canonical form, executed in the run-end session.
inline ArrayRef decoded(const ArrayRef& array) { return test::canonical_of(array, session()); }

}  // namespace tarnel::runend_testing
