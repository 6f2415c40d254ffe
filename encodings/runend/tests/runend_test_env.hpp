#pragma once
// A session holding the array library and the run-end encoding, builders of
// small run-end arrays, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/runend/runend.hpp"
#include "tarnel/runend/runend_plugin.hpp"

namespace tarnel::runend_testing {

using namespace tarnel::runend;

inline TarnelSession runend_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_runend_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = runend_session();
  return s;
}

template <class T>
ArrayRef prim(std::vector<T> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_nullability(n)).into_array();
}

// A nullable primitive array; absent entries are null (stored as zero).
template <class T>
ArrayRef nullable(std::vector<std::optional<T>> values) {
  std::vector<T> stored;
  std::vector<bool> valid;
  for (const auto& v : values) {
    stored.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
  std::unique_ptr<bool[]> bits(new bool[valid.size()]);
  for (size_t i = 0; i < valid.size(); ++i) bits[i] = valid[i];
  const ArrayRef validity =
      BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable()).into_array();
  return PrimitiveArray::from_values(std::span<const T>(stored), Validity::from_array(validity)).into_array();
}

// A checked run-end array over primitive ends of type E.
template <class E = uint32_t>
ArrayRef runs(std::vector<E> ends, ArrayRef values, uint64_t offset, uint64_t len) {
  ExecutionCtx ctx(session());
  return tarnel_expect(RunEndArray::try_new(prim<E>(std::move(ends)), std::move(values), offset, len, ctx),
                       "valid run-end array");
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Ints = std::vector<std::optional<int64_t>>;

// Each row of an integer or boolean array, read through scalar access (none for a null row).
inline Ints rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  Ints out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = tarnel_expect(array.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else if (s.dtype().is_boolean()) {
      out.push_back(*s.as_bool().value() ? 1 : 0);
    } else {
      out.push_back(tarnel_expect(s.as_primitive().pvalue()->cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

// The rows of the canonical form, executed in the run-end session.
inline ArrayRef decoded(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  return tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
}

}  // namespace tarnel::runend_testing
