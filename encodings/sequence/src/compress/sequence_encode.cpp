// Detection of arithmetic progressions in integer columns.
#include <span>

#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

namespace {

// Requires at least one value, as `values[0]` is read unconditionally; `sequence_encode` returns
// earlier for an empty array.
template <NativeInt T>
TarnelResult<std::optional<ArrayRef>> encode_typed(std::span<const T> values, Nullability nullability) {
  // One row has no second value to take a step from, so the step is zero. This is the one case
  // where a zero step is produced here.
  if (values.size() == 1) {
    TN_ASSIGN_OR_RETURN(ArrayRef one, SequenceArray::try_new_typed<T>(values[0], T{0}, nullability, 1));
    return std::optional<ArrayRef>(std::move(one));
  }
  const T base = values[0];
  T multiplier{};
  // Unsigned sequences only rise; a constant run is not a sequence here.
  if (__builtin_sub_overflow(values[1], values[0], &multiplier) || multiplier == 0) {
    return std::optional<ArrayRef>();
  }
  // Reject lengths whose last value cannot be represented before walking.
  if (!SequenceArray::last_value(PValue(base), PValue(multiplier), ptype_of<T>, values.size()).ok()) {
    return std::optional<ArrayRef>();
  }
  // Compares neighbours: 3, 5, 7 passes with step 2, while 3, 5, 8 stops at the last row because 5
  // + 2 is 7. The addition is checked so that a wrapped sum cannot match by accident.
  for (size_t i = 1; i < values.size(); ++i) {
    T expected{};
    if (__builtin_add_overflow(values[i - 1], multiplier, &expected) || values[i] != expected) {
      return std::optional<ArrayRef>();
    }
  }
  TN_ASSIGN_OR_RETURN(ArrayRef sequence, SequenceArray::try_new_typed<T>(base, multiplier, nullability, values.size()));
  return std::optional<ArrayRef>(std::move(sequence));
}

}  // namespace

// The cheap exits come first, and the type test must precede the dispatch, which handles integer
// types only. A nullable column without nulls keeps its nullable dtype in the result.
TarnelResult<std::optional<ArrayRef>> sequence_encode(const PrimitiveArray& array, ExecutionCtx& ctx) {
  if (array.len() == 0) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(bool all_valid, array.array().all_valid(ctx));
  if (!all_valid) return std::optional<ArrayRef>();
  const PType ptype = array.ptype();
  if (!ptype_is_int(ptype)) return std::optional<ArrayRef>();
  const Nullability nullability = array.array().dtype().nullability();
  return match_each_integer_ptype(ptype, [&]<class T>() { return encode_typed<T>(array.as_slice<T>(), nullability); });
}

}  // namespace tarnel::sequence
