/*
 * Answers, row by row, whether a list holds a given value, choosing the method by which argument
 * is constant. Both arguments are first reduced to constant or canonical form; two constants are
 * folded with one scan. After type checks and a shortcut for a side that is entirely null, a
 * constant needle goes to list_contains_constant and a constant list becomes a tree of equalities
 * joined by Or. A list array with a needle array returns a not-implemented error.
 */
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"

#include <algorithm>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

const DType kBoolNullable = DType::boolean(Nullability::Nullable);

// Both arguments constant: one scan of the list's elements.
TarnelResult<ArrayRef> fold_constants(const Scalar& list, const Scalar& needle, uint64_t rows) {
  const Nullability n = binary_result_nullability(list.dtype(), needle.dtype());
  if (list.is_null() || needle.is_null()) return ConstantArray::make(Scalar::null(DType::boolean(n)), rows);
  // Null lists were answered above, so an empty optional is not expected here and is reported as
  // an error.
  const std::optional<bool> found = list_value_contains(list, needle);
  if (!found) return TarnelError::other("Expected non-null list");
  return ConstantArray::make(Scalar::boolean(*found, n), rows);
}

// A constant list against an array of needles: one equality per element,
// nulls counted as no match, joined by a balanced Or.
TarnelResult<ArrayRef> constant_list(const Scalar& list, const ArrayRef& needle, Nullability n, ExecutionCtx& ctx) {
  // The list must be non-null, which the assert on its elements enforces.
  std::optional<std::vector<Scalar>> elements = list.as_list().elements();
  TN_ASSERT(elements.has_value(), "non null");
  const uint64_t rows = needle.len();
  const Scalar fill = Scalar::boolean(false, n);
  // An empty list contains nothing. The return is also needed because matches.front() at the end
  // requires at least one entry.
  if (elements->empty()) return ConstantArray::make(fill, rows);
  std::vector<ArrayRef> matches;
  matches.reserve(elements->size());
  for (Scalar& element : *elements) {
    TN_ASSIGN_OR_RETURN(ArrayRef equal, ScalarFnArray::new_binary(rows, Operator::Eq,
                                                                  {ConstantArray::make(std::move(element), rows), needle}));
    // Filled before joining, since null Or false would be null and a single null element would
    // blur the answer for the row.
    TN_ASSIGN_OR_RETURN(ArrayRef filled, fill_null_array(std::move(equal), fill, &ctx.session()));
    matches.push_back(std::move(filled));
  }
  // Pairwise by level, keeping the tree about log2(k) deep.
  while (matches.size() > 1) {
    // Results are written over the inputs: slot i takes the pair 2i and 2i + 1, which no earlier
    // step of the level has overwritten.
    const size_t k = matches.size();
    for (size_t i = 0; i < k / 2; ++i) {
      TN_ASSIGN_OR_RETURN(matches[i], binary_array(matches[2 * i], matches[2 * i + 1], Operator::Or));
    }
    // An odd last entry is folded into the last pair's slot, or the resize would drop it. With k =
    // 5, slots 0 and 1 take pairs (0, 1) and (2, 3), entry 4 joins slot 1, and two entries remain.
    if (k % 2 == 1) {
      TN_ASSIGN_OR_RETURN(matches[k / 2 - 1], binary_array(matches[k / 2 - 1], matches[k - 1], Operator::Or));
    }
    matches.resize(k / 2);
  }
  return std::move(matches.front());
}

}  // namespace

// An empty list gives false, while a null list gives no answer at all; callers have to keep the
// two apart.
std::optional<bool> list_value_contains(const Scalar& list, const Scalar& needle) {
  std::optional<std::vector<Scalar>> elements = list.as_list().elements();
  if (!elements) return std::nullopt;
  // Elements of another type never match; two nulls are not a match.
  return std::any_of(elements->begin(), elements->end(),
                     [&](const Scalar& element) { return element.is_valid() && element == needle; });
}

Id ListContainsFn::id() {
  static constinit IdCell cell{"tarnel.list.contains"};
  return Id::intern_static(cell);
}

ChildName ListContainsFn::child_name(const Options&, size_t index) {
  if (index == 0) return "list";
  if (index == 1) return "needle";
  TN_UNREACHABLE("Invalid child index {} for ListContains expression", index);
}

// Only the list argument is checked here. The needle's type is compared with the element type in
// execute.
TarnelResult<DType> ListContainsFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(args.size() >= 2, "list_contains takes two argument types");
  const DType& list = args[0];
  if (!list.is_list()) {
    return TarnelError::other(fmt::format("First argument to ListContains must be a List, got {}", list));
  }
  return DType::boolean(binary_result_nullability(list, args[1]));
}

TarnelResult<ArrayRef> ListContainsFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef list, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef needle, args.input(1));
  // Constants are told by their encoding: lazy arguments (a literal among
  // them) are first brought to constant or canonical form.
  TN_ASSIGN_OR_RETURN(list, execute_until_columnar(std::move(list), ctx));
  TN_ASSIGN_OR_RETURN(needle, execute_until_columnar(std::move(needle), ctx));
  const uint64_t rows = args.row_count();
  const std::optional<Scalar> list_scalar = as_constant(list);
  const std::optional<Scalar> needle_scalar = as_constant(needle);
  // Folding comes before the type checks, so two non-null constants whose element and needle types
  // differ give false, where an array on either side would give an error.
  if (list_scalar && needle_scalar) return fold_constants(*list_scalar, *needle_scalar, rows);

  if (!list.dtype().is_list()) return TarnelError::other("Array must be of List type");
  const DType& element = list.dtype().element_type();
  // Nullability is ignored so that a list of nullable elements can be searched for a non-nullable
  // value of the same type.
  if (!element.eq_ignore_nullability(needle.dtype())) {
    return TarnelError::other(
        fmt::format("Element type {} of list does not match search value {}", element, needle.dtype()));
  }
  // One side being all null decides the result, so the lists are examined only when the needles
  // leave it open.
  TN_ASSIGN_OR_RETURN(bool needles_null, needle.all_invalid(ctx));
  bool lists_null = false;
  if (!needles_null) {
    TN_ASSIGN_OR_RETURN(lists_null, list.all_invalid(ctx));
  }
  if (needles_null || lists_null) return ConstantArray::make(Scalar::null(kBoolNullable), rows);

  const Nullability n = binary_result_nullability(list.dtype(), needle.dtype());
  // Both being constant was handled above, so at most one of these two branches applies.
  if (needle_scalar) return list_contains_constant(list, *needle_scalar, n, ctx);
  if (list_scalar) return constant_list(*list_scalar, needle, n, ctx);
  return TarnelError::not_implemented("list_contains", "a list array with a needle array");
}

Expression list_contains_expr(Expression list, Expression needle) {
  return tarnel_expect(
      Expression::try_new_binary(make_scalar_fn<ListContainsFn>(), std::move(list), std::move(needle)),
      "Failed to create expression");
}

}  // namespace tarnel
