#pragma once
// A session holding the array library and the zstd encoding, builders of
// small input columns, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/zstd/zstd.hpp"
#include "tarnel/zstd/zstd_plugin.hpp"

namespace tarnel::zstd::testing {

inline const TarnelSession& session() { return test::shared_family_session<add_zstd_session_parts>(); }

using test::bools;
using test::has;
using test::nullable;
using test::prim;
using test::strings;
using Strings = test::StringRows;
using Ints = test::IntRows;

inline ArrayRef compress_strings(const ArrayRef& array, uint64_t per_frame) {
  ExecutionCtx ctx(session());
  return tarnel_expect(ZstdArray::compress_binary(array, 3, per_frame, ctx), "compresses");
}

inline ArrayRef compress_ints(const ArrayRef& array, uint64_t per_frame) {
  ExecutionCtx ctx(session());
  return tarnel_expect(ZstdArray::compress_primitive(array, 3, per_frame, ctx), "compresses");
}

// Each row read through scalar access (none for a null row).
inline Strings string_rows(const ArrayRef& array) { return test::string_rows(array, session()); }
inline Ints int_rows(const ArrayRef& array) { return test::int_rows(array, session()); }
inline ArrayRef decoded(const ArrayRef& array) { return test::canonical_of(array, session()); }

}  // namespace tarnel::zstd::testing
