// The lengths come from the list's own bookkeeping (sizes, offsets or the
// fixed size) and are written once as u64; the elements are never read.
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"

#include "tarnel/array/array/matchers.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

const DType kU64Nullable = DType::primitive(PType::U64, Nullability::Nullable);

bool is_list_type(const DType& dtype) { return dtype.is_list() || dtype.is_fixed_size_list(); }

// NonNullable becomes AllValid when the result is nullable, so the result's
// dtype carries the input's nullability.
Validity result_validity(Validity validity, Nullability n) {
  if (n == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) return Validity::all_valid();
  return validity;
}

// Per row, `length(i)` as u64.
template <class Fn>
ArrayRef lengths_array(uint64_t rows, Validity validity, Fn&& length) {
  BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity(rows);
  for (uint64_t i = 0; i < rows; ++i) out.push(length(i));
  return PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity)).into_array();
}

TarnelResult<ArrayRef> fixed_size_lengths(const ArrayRef& lists, Nullability n) {
  const uint64_t size = FixedSizeListArray::list_size(lists);
  const uint64_t rows = lists.len();
  Validity validity = result_validity(FixedSizeListArray::validity(lists), n);
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return ConstantArray::make(Scalar::primitive(size, n), rows);
    case Validity::Kind::AllInvalid: return ConstantArray::make(Scalar::null(kU64Nullable), rows);
    case Validity::Kind::Array: break;
  }
  return lengths_array(rows, std::move(validity), [size](uint64_t) { return size; });
}

TarnelResult<ArrayRef> list_view_lengths(const ListViewArray& lists, Nullability n, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, to_primitive(lists.sizes(), ctx));
  Validity validity = result_validity(lists.validity(), n);
  return match_each_integer_ptype(sizes.ptype(), [&]<class T>() {
    const std::span<const T> values = sizes.template as_slice<T>();
    return lengths_array(lists.len(), std::move(validity), [&](uint64_t i) { return static_cast<uint64_t>(values[i]); });
  });
}

TarnelResult<ArrayRef> list_lengths(const ListArray& lists, Nullability n, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(lists.offsets(), ctx));
  Validity validity = result_validity(lists.validity(), n);
  return match_each_integer_ptype(offsets.ptype(), [&]<class T>() {
    const std::span<const T> values = offsets.template as_slice<T>();
    return lengths_array(lists.len(), std::move(validity), [&](uint64_t i) {
      return static_cast<uint64_t>(values[i + 1]) - static_cast<uint64_t>(values[i]);
    });
  });
}

bool is_list_like_or_constant(const ArrayRef& array) { return is_list_like(array) || array.is<Constant>(); }

}  // namespace

Id ListLengthFn::id() {
  static constinit IdCell cell{"tarnel.list.length"};
  return Id::intern_static(cell);
}

ChildName ListLengthFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for list_length()", index);
}

TarnelResult<DType> ListLengthFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "list_length() takes one argument type");
  if (!is_list_type(args[0])) {
    return TarnelError::other(fmt::format("list_length() requires List or FixedSizeList, got {}", args[0]));
  }
  return DType::primitive(PType::U64, args[0].nullability());
}

TarnelResult<ArrayRef> ListLengthFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  const uint64_t rows = args.row_count();
  const Nullability n = input.dtype().nullability();
  // A lazy literal becomes its constant here rather than an expanded list.
  TN_ASSIGN_OR_RETURN(ArrayRef lists, execute_until(std::move(input), &is_list_like_or_constant, ctx));
  if (std::optional<Scalar> constant = as_constant(lists)) {
    if (constant->is_null()) return ConstantArray::make(Scalar::null(kU64Nullable), rows);
    const uint64_t count = constant->as_list().len();
    return ConstantArray::make(Scalar::primitive(count, n), rows);
  }
  if (lists.is<FixedSizeList>()) return fixed_size_lengths(lists, n);
  if (std::optional<ListViewArray> view = ListViewArray::from_array(lists)) return list_view_lengths(*view, n, ctx);
  if (std::optional<ListArray> list = ListArray::from_array(lists)) return list_lengths(*list, n, ctx);
  return TarnelError::other(
      fmt::format("list_length() requires List, ListView, or FixedSizeList but got {}", lists.dtype()));
}

TarnelResult<std::optional<Expression>> ListLengthFn::validity(const Options&, const Expression& expr) {
  return arguments_validity(expr);
}

Expression list_length_expr(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<ListLengthFn>(), std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
