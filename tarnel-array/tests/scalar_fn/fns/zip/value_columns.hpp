/*
 * Builds string columns from optional values and reads columns back into optionals, so that a test
 * compares a whole result, nulls included, with one equality. The readers go row by row through
 * scalar_at and open a context of their own over array_library_session, while run works in the
 * context of its caller. A failure inside a reader or canonical is unwrapped with value() on the
 * spot; run hands its result back unopened.
 */
#pragma once
// Makers and readers of small columns for the value functions' tests.

#include <optional>
#include <string>
#include <vector>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/scalar_fn.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel::test {

using Strs = std::vector<std::optional<std::string>>;
template <class T>
using Vals = std::vector<std::optional<T>>;

// One null is enough to make the type nullable, even with the flag left false. Passing true gives
// a nullable type to a column that holds no null.
inline ArrayRef utf8_column(const Strs& values, bool nullable = false) {
  std::vector<std::optional<std::string_view>> views;
  for (const auto& v : values) {
    views.push_back(v ? std::optional<std::string_view>(*v) : std::nullopt);
    nullable |= !v.has_value();
  }
  return VarBinViewArray::from_values(views, DType::utf8(nullable ? Nullability::Nullable : Nullability::NonNullable))
      .into_array();
}

// T cannot be deduced from the column, so callers name it, as in values_of<int32_t>.
template <class T>
Vals<T> values_of(const ArrayRef& a) {
  ExecutionCtx ctx(array_library_session());
  Vals<T> out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, ctx).value();
    out.push_back(s.is_null() ? std::nullopt : std::optional<T>(s.try_into<T>().value()));
  }
  return out;
}

inline Strs strings_of(const ArrayRef& a) {
  ExecutionCtx ctx(array_library_session());
  Strs out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, ctx).value();
    out.push_back(s.is_null() ? std::nullopt : std::optional<std::string>(s.as_utf8().value()->as_str()));
  }
  return out;
}

// Runs `f` over `args` (the row count is the first argument's length, or `rows`).
inline TarnelResult<ArrayRef> run(const ScalarFnRef& f, std::vector<ArrayRef> args, uint64_t rows,
                                  ExecutionCtx& ctx) {
  // `rows` is passed on unchanged, so a call without arguments still has a row count.
  return f.execute(ExecutionArgs(std::move(args), rows), ctx);
}

inline ArrayRef canonical(ArrayRef a) {
  ExecutionCtx ctx(array_library_session());
  return execute_until_canonical(std::move(a), ctx).value();
}

}  // namespace tarnel::test
