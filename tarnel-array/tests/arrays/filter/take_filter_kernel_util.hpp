#pragma once
// Helpers of the execute-parent kernel tests: running the kernels registered
// for a lazy parent and one of its children, executing to canonical form, and
// reading rows back as display strings.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optimizer/parent_kernel_testing.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::test {

// The kernels registered for (parent, the child in `slot`), tried once in order.
inline TarnelResult<std::optional<ArrayRef>> run_parent_kernels(const ArrayRef& parent, size_t slot) {
  ExecutionCtx ctx(array_library_session());
  return run_parent_kernels(parent, slot, ctx);
}

inline TarnelResult<ArrayRef> try_canonical(ArrayRef array) {
  ExecutionCtx ctx(array_library_session());
  return execute_until_canonical(std::move(array), ctx);
}

inline ArrayRef canonical(ArrayRef array) { return tarnel_expect(try_canonical(std::move(array)), "execute"); }

// The rows of the executed array as display strings.
inline std::vector<std::string> rows_of(const ArrayRef& array) {
  const ArrayRef done = canonical(array);
  std::vector<std::string> out;
  for (uint64_t i = 0; i < done.len(); ++i) out.push_back(tarnel_expect(done.scalar_at(i, test::LibraryCtx()), "row").to_string());
  return out;
}

inline ArrayRef bool_array(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> raw(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) raw[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(raw.get(), values.size()), Validity::non_nullable()).into_array();
}

inline Validity validity_of(const std::vector<bool>& valid) { return Validity::from_array(bool_array(valid)); }

inline Mask mask_of(const std::vector<bool>& bits) {
  std::vector<uint64_t> set;
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i]) set.push_back(i);
  return Mask::from_indices(bits.size(), std::move(set));
}

// Integers of type T; nullopt rows are null (and the array nullable when any is given as such).
template <class T>
ArrayRef ints_of(const std::vector<std::optional<T>>& values, bool nullable = false) {
  std::vector<T> plain;
  std::vector<bool> valid;
  for (const auto& v : values) {
    plain.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
    nullable |= !v.has_value();
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(plain), nullable ? validity_of(valid) : Validity::non_nullable())
      .into_array();
}

}  // namespace tarnel::test
