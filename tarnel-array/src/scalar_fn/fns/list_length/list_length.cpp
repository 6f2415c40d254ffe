// The lengths come from the list's own bookkeeping (sizes, offsets or the
// fixed size) as lazy arrays; the elements are never read.
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"

#include "tarnel/array/array/matchers.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

const DType kU64Nullable = DType::primitive(PType::U64, Nullability::Nullable);

bool is_list_type(const DType& dtype) { return dtype.is_list() || dtype.is_fixed_size_list(); }

// The element counts of a list-like array, in the array's own integer type,
// and the lists' validity: a constant for fixed-size lists, the sizes of list
// views, the differences of neighbouring offsets for lists. Nothing is
// computed here; the counts stay lazy.
struct CountsAndValidity {
  ArrayRef counts;
  Validity validity;
};

TarnelResult<std::optional<CountsAndValidity>> counts_of(const ArrayRef& lists) {
  using Answer = std::optional<CountsAndValidity>;
  if (lists.is<FixedSizeList>()) {
    const uint64_t size = FixedSizeListArray::list_size(lists);
    return Answer(CountsAndValidity{ConstantArray::make(Scalar::primitive(size, Nullability::NonNullable), lists.len()),
                                    FixedSizeListArray::validity(lists)});
  }
  if (std::optional<ListViewArray> view = ListViewArray::from_array(lists)) {
    return Answer(CountsAndValidity{view->sizes(), view->validity()});
  }
  if (std::optional<ListArray> list = ListArray::from_array(lists)) {
    const ArrayRef& offsets = list->offsets();
    const uint64_t m = offsets.len();
    TN_ASSIGN_OR_RETURN(ArrayRef ends, offsets.slice(m == 0 ? 0 : 1, m));
    TN_ASSIGN_OR_RETURN(ArrayRef starts, offsets.slice(0, m == 0 ? 0 : m - 1));
    TN_ASSIGN_OR_RETURN(ArrayRef counts, binary_array(std::move(ends), std::move(starts), Operator::Sub));
    return Answer(CountsAndValidity{std::move(counts), list->validity()});
  }
  return Answer();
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
  TN_ASSIGN_OR_RETURN(std::optional<CountsAndValidity> counts, counts_of(lists));
  if (!counts) {
    return TarnelError::other(
        fmt::format("list_length() requires List, ListView, or FixedSizeList but got {}", lists.dtype()));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, counts->counts.cast(DType::primitive(PType::U64, n)));
  if (n == Nullability::NonNullable) return lengths;
  // Rows of null lists are null, whatever count their bookkeeping holds.
  return mask_array(std::move(lengths), counts->validity.to_array(lists.len()));
}

TarnelResult<std::optional<Expression>> ListLengthFn::validity(const Options&, const Expression& expr) {
  return arguments_validity(expr);
}

Expression list_length_expr(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<ListLengthFn>(), std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
