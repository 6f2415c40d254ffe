// The dictionary's parent rules: filters and slices move onto the codes,
// casts and other functions onto the values.
#include "dict_push_down.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar_position.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

TarnelResult<std::optional<ArrayRef>> filter_codes(const ArrayRef& child, const Mask& mask) {
  const DictArray dict = *DictArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef codes, FilterArray::try_new(dict.codes(), mask));
  TN_ASSIGN_OR_RETURN(codes, codes.optimized());
  return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(codes), dict.values()));
}

// Whether every value of `from` converts to `to` (nullability aside): the
// same type, a wider integer that holds the whole range, or a float that
// holds every integer of the source exactly.
bool cast_cannot_fail(const DType& from, const DType& to) {
  if (from.as_nullable() == to.as_nullable()) return true;
  if (!from.is_primitive() || !to.is_primitive()) return false;
  const PType f = from.as_ptype();
  const PType t = to.as_ptype();
  const size_t fw = ptype_byte_width(f);
  const size_t tw = ptype_byte_width(t);
  if (ptype_is_int(f) && ptype_is_int(t)) {
    if (ptype_is_signed_int(f) == ptype_is_signed_int(t)) return tw >= fw;
    return ptype_is_unsigned_int(f) && tw > fw;
  }
  if (ptype_is_int(f) && ptype_is_float(t)) return (t == PType::F64 && fw <= 4) || (t == PType::F32 && fw <= 2);
  return f == PType::F16 ? ptype_is_float(t) : (f == PType::F32 && t == PType::F64);
}

// A cast of the dictionary as the same cast of its values. The values may
// hold entries that no code references; a cast that can fail is pushed only
// when every entry is referenced, so that an unreferenced entry never turns
// a valid cast into an error.
Rewrite push_cast(const DictArray& dict, const ArrayRef& parent) {
  const DType& target = parent.dtype();
  const ArrayRef& codes = dict.codes();
  const ArrayRef& values = dict.values();
  if (!dict.all_values_referenced() && !cast_cannot_fail(values.dtype(), target)) return std::optional<ArrayRef>{};
  if (!target.is_nullable()) {
    if (codes.dtype().is_nullable()) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(Validity validity, values.validity());
    if (validity.may_have_nulls()) return std::optional<ArrayRef>{};
  }
  TN_ASSIGN_OR_RETURN(ArrayRef cast_values,
                      ScalarFnArray::try_new(ScalarFnArray::from_array(parent)->scalar_fn(), {values}));
  TN_ASSIGN_OR_RETURN(cast_values, cast_values.optimized());
  ArrayRef rewritten = DictArray::new_unchecked(codes, std::move(cast_values));
  if (rewritten.dtype() != target) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(DictArray::new_with_all_values_referenced(rewritten, dict.all_values_referenced()));
}

Rewrite slice_codes(const DictArray& dict, uint64_t start, uint64_t end) {
  const ArrayRef& codes = dict.codes();
  if (std::optional<Scalar> code = as_constant(codes)) {
    // One entry is referenced: a dictionary over just that entry.
    const uint64_t n = end > start ? end - start : 0;
    if (code->is_null()) return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(dict.array().dtype()), n));
    const std::optional<uint64_t> position = scalar_position(code->as_primitive());
    const uint64_t nvalues = dict.values().len();
    if (!position || *position >= nvalues) return TarnelError::out_of_bounds(position.value_or(UINT64_MAX), 0, nvalues);
    ArrayRef one = SliceArray::make(dict.values(), *position, *position + 1);
    ArrayRef zero = ConstantArray::make(Scalar::primitive(uint8_t{0}, codes.dtype().nullability()), n);
    return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(zero), std::move(one)));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, SliceArray::make(codes, start, end).optimized());
  return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(sliced), dict.values()));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Dict::reduce_parent(const Data& data, const ArrayRef& child,
                                                          const ArrayRef& parent, size_t slot) {
  const DictArray dict = *DictArray::from_array(child);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_codes);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    if (parent.dtype() == child.dtype()) return std::optional<ArrayRef>(child);
    return push_cast(dict, parent);
  }
  if (parent.is<Chunked>()) return dict_detail::merge_chunked_dicts(dict, parent);
  if (parent.is<ScalarFn>()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> pushed, dict_detail::push_scalar_fn_into_values(dict, parent, slot));
    if (pushed) return pushed;
    return dict_detail::apply_scalar_fn_to_shared_codes(dict, parent, slot);
  }
  if (const std::optional<SliceArray> slice = SliceArray::from_array(parent)) {
    TN_ASSERT(slot == 0, "slot == 0");
    const uint64_t start = slice->start();
    const uint64_t end = slice->end();
    if (start == 0 && end == child.len()) return std::optional<ArrayRef>(child);
    if (start == end) {
      TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(child.dtype()));
      return std::optional<ArrayRef>(std::move(empty).into_array());
    }
    return slice_codes(dict, start, end);
  }
  (void)data;
  return std::optional<ArrayRef>{};
}

}  // namespace tarnel
