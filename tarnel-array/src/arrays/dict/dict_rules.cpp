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
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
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
  ArrayRef new_codes = codes;
  if (!target.is_nullable()) {
    TN_ASSIGN_OR_RETURN(Validity validity, values.validity());
    if (validity.may_have_nulls()) return std::optional<ArrayRef>{};
    // Codes typed nullable but holding no null drop their nullability with
    // the values'; a null code makes this cast fail as the column's would.
    if (codes.dtype().is_nullable()) {
      TN_ASSIGN_OR_RETURN(new_codes, codes.cast(codes.dtype().as_nonnullable()));
    }
  }
  TN_ASSIGN_OR_RETURN(ArrayRef cast_values,
                      ScalarFnArray::try_new(ScalarFnArray::from_array(parent)->scalar_fn(), {values}));
  TN_ASSIGN_OR_RETURN(cast_values, cast_values.optimized());
  ArrayRef rewritten = DictArray::new_unchecked(std::move(new_codes), std::move(cast_values));
  if (rewritten.dtype() != target) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(DictArray::new_with_all_values_referenced(rewritten, dict.all_values_referenced()));
}

// Codes that repeat one code: a dictionary over just the entry it names.
Rewrite with_constant_code(const DictArray& dict, const Scalar& code, uint64_t len) {
  if (code.is_null()) return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(dict.array().dtype()), len));
  const std::optional<uint64_t> position = scalar_position(code.as_primitive());
  const uint64_t nvalues = dict.values().len();
  if (!position || *position >= nvalues) return TarnelError::out_of_bounds(position.value_or(UINT64_MAX), 0, nvalues);
  TN_ASSIGN_OR_RETURN(ArrayRef one, dict.values().slice(*position, *position + 1));
  ArrayRef zero = ConstantArray::make(Scalar::primitive(uint8_t{0}, dict.codes().dtype().nullability()), len);
  return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(zero), std::move(one)));
}

Rewrite slice_codes(const DictArray& dict, uint64_t start, uint64_t end) {
  const ArrayRef& codes = dict.codes();
  if (std::optional<Scalar> code = as_constant(codes)) return with_constant_code(dict, *code, end > start ? end - start : 0);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, codes.slice(start, end));
  if (std::optional<Scalar> code = as_constant(sliced)) return with_constant_code(dict, *code, sliced.len());
  return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(sliced), dict.values()));
}

// Masked rows become null codes; the values stay as they are.
Rewrite mask_codes(const DictArray& dict, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (!mask) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(ArrayRef masked, ScalarFnArray::new_mask(dict.codes().len(), {dict.codes(), *mask}));
  return std::optional<ArrayRef>(DictArray::new_unchecked(std::move(masked), dict.values()));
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
  if (parent.is<ScalarFn>() && parent.encoding_id() == MaskFn::id()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> masked, mask_codes(dict, parent, slot));
    if (masked) return masked;
  }
  if (parent.is<ScalarFn>() && parent.encoding_id() == LikeFn::id() && slot == 0) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> matched, dict_detail::like_values(dict, parent));
    if (matched) return matched;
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
