#pragma once
// Shared by the cast and compare kernel tests: lazy parents built without the
// optimizer (so no reduce rule answers first), the registered kernels run
// directly, and rows read back as text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "optimizer/parent_kernel_testing.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel::cast_compare_test {

// A primitive array; any absent value makes it nullable with that row null.
template <NativePType T>
ArrayRef prims(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  std::vector<T> raw;
  std::vector<bool> valid;
  bool any_null = false;
  for (const std::optional<T>& v : values) {
    raw.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
    any_null |= !v.has_value();
  }
  Validity validity = Validity::from_nullability(n);
  if (any_null) {
    std::unique_ptr<bool[]> bits(new bool[valid.size()]);
    for (size_t i = 0; i < valid.size(); ++i) bits[i] = valid[i];
    validity = Validity::from_array(
        BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable()).into_array());
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(raw), std::move(validity)).into_array();
}

inline ArrayRef cast_parent(const ArrayRef& child, const DType& target) {
  return *ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(target), {child}, child.len());
}

inline ArrayRef compare_parent(const ArrayRef& lhs, const ArrayRef& rhs, Operator op) {
  return *ScalarFnArray::try_new(binary_fn(op), {lhs, rhs});
}

// What the kernels registered for (parent, its child at `index`) answer.
inline TarnelResult<std::optional<ArrayRef>> run_kernels(const ArrayRef& parent, size_t index, ExecutionCtx& ctx) {
  return test::run_parent_kernels(parent, index, ctx);
}

// The rows of `array` executed to canonical form, as scalar texts.
inline std::vector<std::string> rows(const ArrayRef& array, ExecutionCtx& ctx) {
  TarnelResult<ArrayRef> canonical = execute_until_canonical(array, ctx);
  EXPECT_TRUE(canonical.ok()) << canonical.error().to_string();
  if (!canonical.ok()) return {};
  std::vector<std::string> out;
  for (uint64_t i = 0; i < canonical->len(); ++i) {
    TarnelResult<Scalar> s = canonical->scalar_at(i, ctx);
    out.push_back(s.ok() ? s->to_string() : s.error().to_string());
  }
  return out;
}

// The same parent over its children executed to canonical form first: the
// path that no encoding-specific kernel takes.
inline ArrayRef over_canonical_children(const ArrayRef& parent, ExecutionCtx& ctx) {
  std::vector<ArrayRef> children;
  for (const ArrayRef& child : parent.slots()) children.push_back(*execute_until_canonical(child, ctx));
  return *ScalarFnArray::try_new_with_len(parent.data<ScalarFn>().scalar_fn, std::move(children), parent.len());
}

}  // namespace tarnel::cast_compare_test
