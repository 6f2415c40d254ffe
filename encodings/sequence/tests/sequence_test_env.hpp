#pragma once
// A session holding the array library and the sequence encoding, and small
// readers of results.

#include <cstdint>
#include <vector>

#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/sequence/sequence.hpp"
#include "tarnel/sequence/sequence_plugin.hpp"

namespace tarnel::sequence_testing {

using namespace tarnel::sequence;

inline const TarnelSession& session() { return test::shared_family_session<add_sequence_session_parts>(); }

using test::error_text;
using test::has;

template <class T>
ArrayRef seq(T base, T multiplier, uint64_t len, Nullability n = Nullability::NonNullable) {
  return tarnel_expect(SequenceArray::try_new_typed<T>(base, multiplier, n, len), "valid sequence");
}

// The values of any integer array, executed in the sequence session, widened to i64.
inline std::vector<int64_t> values_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const PrimitiveArray primitive = tarnel_expect(to_primitive(array, ctx), "executes");
  std::vector<int64_t> out;
  match_each_integer_ptype(primitive.ptype(), [&]<class T>() {
    for (const T v : primitive.as_slice<T>()) out.push_back(static_cast<int64_t>(v));
  });
  return out;
}

// The rows of a boolean array (null rows read false).
inline std::vector<bool> bools_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  std::vector<bool> out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = tarnel_expect(array.scalar_at(i, ctx), "row");
    out.push_back(!s.is_null() && s.as_bool().value().value_or(false));
  }
  return out;
}

}  // namespace tarnel::sequence_testing
