#pragma once
// A session holding the array library and the pco encoding, builders of
// small input columns, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_plugin.hpp"

namespace tarnel::pco::testing {

inline const TarnelSession& session() { return test::shared_family_session<add_pco_session_parts>(); }

using test::bools;
using test::has;
using test::nullable;
using test::prim;
using Ints = test::IntRows;

inline ArrayRef compress(const ArrayRef& array, uint64_t per_page = 8192) {
  ExecutionCtx ctx(session());
  return tarnel_expect(PcoArray::from_primitive(array, 8, per_page, ctx), "compresses");
}

// Each row read through scalar access (none for a null row).
inline Ints int_rows(const ArrayRef& array) { return test::int_rows(array, session()); }
inline ArrayRef decoded(const ArrayRef& array) { return test::canonical_of(array, session()); }

}  // namespace tarnel::pco::testing
