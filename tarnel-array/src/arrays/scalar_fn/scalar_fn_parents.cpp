// Slices and filters of a function array move below it, so the selection
// reaches the arguments' encodings and no row outside it is computed.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

// Every argument is cut to the same range, so row i of the result still combines row start + i of
// each: f(a, b) sliced to [10, 15) becomes f(a[10, 15), b[10, 15)).
TarnelResult<std::optional<ArrayRef>> slice_children(const ScalarFnData& data, const ArrayRef& child,
                                                     const SliceData& range) {
  std::vector<ArrayRef> sliced;
  sliced.reserve(child.slots().size());
  for (const ArrayRef& argument : child.slots()) {
    TN_ASSIGN_OR_RETURN(ArrayRef piece, argument.slice(range.start, range.end));
    sliced.push_back(std::move(piece));
  }
  // The length is passed explicitly because a function without arguments has no child to infer it
  // from.
  TN_ASSIGN_OR_RETURN(ArrayRef out, ScalarFnArray::try_new_with_len(data.scalar_fn, std::move(sliced), range.len()));
  return std::optional<ArrayRef>(std::move(out));
}

// Only with exactly one non-constant argument: one filter then suffices.
TarnelResult<std::optional<ArrayRef>> filter_children(const ScalarFnData& data, const ArrayRef& child,
                                                      const ArrayRef& parent, const Mask& mask) {
  const ArraySlots& arguments = child.slots();
  size_t varying = 0;
  // In x > 5 only x varies, so the filter moves down to it. In a + b two arguments vary, and with
  // constants alone none does; both are declined below and the filter stays above the function.
  for (const ArrayRef& argument : arguments) varying += argument.is<Constant>() ? 0 : 1;
  if (arguments.empty() || varying != 1) return std::optional<ArrayRef>{};
  std::vector<ArrayRef> filtered;
  filtered.reserve(arguments.size());
  for (const ArrayRef& argument : arguments) {
    if (argument.is<Constant>()) {
      // The parent is the filter, so its length is the number of rows kept. The constant is remade
      // at that length without applying the mask.
      filtered.push_back(ConstantArray::make(ConstantArray::from_array(argument)->scalar(), parent.len()));
      continue;
    }
    TN_ASSIGN_OR_RETURN(ArrayRef kept, argument.filter(mask));
    filtered.push_back(std::move(kept));
  }
  // The length is that of the first argument, and the others must agree with it, so a filtered
  // child and the remade constants have to come out equally long.
  TN_ASSIGN_OR_RETURN(ArrayRef out, ScalarFnArray::try_new(data.scalar_fn, std::move(filtered)));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

// `child` is the function array and `parent` the operation above it. The returned array takes the
// parent's place; an empty optional leaves the parent as it is.
TarnelResult<std::optional<ArrayRef>> ScalarFn::reduce_parent(const Data& data, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t) {
  if (const SliceData* range = parent.data_if<Slice>()) return slice_children(data, child, *range);
  if (const FilterData* filter = parent.data_if<Filter>()) return filter_children(data, child, parent, filter->mask);
  return std::optional<ArrayRef>{};
}

}  // namespace tarnel
