#pragma once
// Row-by-row answers of zip, fill-null and between, computed from scalars
// alone, against which the encodings' execute-parent kernels are checked;
// and a runner that offers a parent to the kernels registered for its first
// child, as the executor does.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "optimizer/parent_kernel_testing.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel::test {

using Rows = std::vector<std::string>;

// The display of a value, "null" for none. A decimal shows its number, not
// the storage width it happens to be held in.
inline std::string row_text(const Scalar& s) {
  if (s.is_null()) return "null";
  if (s.dtype().is_decimal()) return s.as_decimal().value()->to_width(DecimalType::I256)->to_string();
  return s.to_string();
}

inline Rows rows_of(const ArrayRef& array, ExecutionCtx& ctx) {
  Rows out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    TarnelResult<Scalar> s = array.scalar_at(i, ctx);
    if (!s.ok()) ADD_FAILURE() << "row " << i << ": " << s.error().to_string();
    out.push_back(s.ok() ? row_text(*s) : "error");
  }
  return out;
}

// The lazy parent of `fn` over `args`, not optimized, so that no rule answers first.
inline ArrayRef parent_of(ScalarFnRef fn, std::vector<ArrayRef> args) {
  return ScalarFnArray::try_new(std::move(fn), std::move(args)).value();
}

// What the registered kernels answer for `parent` over its child at `index`.
inline TarnelResult<std::optional<ArrayRef>> run_kernels(const ArrayRef& parent, ExecutionCtx& ctx,
                                                         size_t index = 0) {
  return test::run_parent_kernels(parent, index, ctx);
}

// Row i of if_true where the mask is valid and true, else row i of if_false.
inline Rows zip_rows(const ArrayRef& if_true, const ArrayRef& if_false, const ArrayRef& mask, ExecutionCtx& ctx) {
  Rows t = rows_of(if_true, ctx), f = rows_of(if_false, ctx), out;
  for (uint64_t i = 0; i < mask.len(); ++i) {
    const Scalar m = mask.scalar_at(i, ctx).value();
    out.push_back(!m.is_null() && *m.as_bool().value() ? t[i] : f[i]);
  }
  return out;
}

// Row i of the input, or the fill where it is null.
inline Rows fill_null_rows(const ArrayRef& input, const Scalar& fill, ExecutionCtx& ctx) {
  Rows out = rows_of(input, ctx);
  for (std::string& row : out) {
    if (row == "null") row = row_text(fill);
  }
  return out;
}

// The kernel's answer, checked to be present, of the parent's type and length,
// with the rows the oracle gives, before and after execution.
inline void expect_rows(const TarnelResult<std::optional<ArrayRef>>& answer, const ArrayRef& parent,
                        const Rows& expected, ExecutionCtx& ctx) {
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  ASSERT_TRUE(answer->has_value()) << "the kernel declined";
  const ArrayRef& result = **answer;
  EXPECT_EQ(result.dtype(), parent.dtype()) << fmt::format("{} and {}", result.dtype(), parent.dtype());
  EXPECT_EQ(result.len(), parent.len());
  EXPECT_EQ(rows_of(result, ctx), expected);
  // The answer is a working array: it executes to the same rows.
  TarnelResult<ArrayRef> canonical = execute_until_canonical(result, ctx);
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
  EXPECT_EQ(rows_of(*canonical, ctx), expected);
}

}  // namespace tarnel::test
