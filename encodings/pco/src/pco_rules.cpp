// Parents answered on the compressed pages: a slice moves the window, a
// cast to the same type with another nullability keeps the pages.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/validity/validity.hpp>

#include "tarnel/pco/pco.hpp"

namespace tarnel::pco {

namespace {

// Answers a slice or cast parent on the compressed record itself, so that no page is decoded.
// reduce_parent matches the parent and passes PcoArray::slice (through slice_rule) or
// PcoArray::cast to the shared helpers; both build their result through try_new, so its checks run
// again. An empty optional means the rewrite is declined, which is distinct from an error.
const std::optional<ArrayRef> kNoRewrite{};

TarnelResult<std::optional<ArrayRef>> slice_rule(const ArrayRef& child, uint64_t start, uint64_t stop) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, PcoArray::slice(child, start, stop));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace

TarnelResult<ArrayRef> PcoArray::slice(const ArrayRef& array, uint64_t start, uint64_t stop) {
  // The validity is taken for the whole unsliced record, since only the window in the data moves;
  // a validity cut to the window here would no longer match the record's rows.
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  return try_new(array.dtype(), array.data<Pco>().slice(start, stop), unsliced);
}

TarnelResult<std::optional<ArrayRef>> PcoArray::cast(const ArrayRef& array, const DType& target) {
  if (!array.dtype().eq_ignore_nullability(target)) return kNoRewrite;
  Validity validity = window_unsliced_validity(array.slots().span(), array.dtype());
  if (target.is_nullable()) {
    if (validity.kind() == Validity::Kind::NonNullable) validity = Validity::all_valid();
  } else if (array.len() == 0) {
    // An empty window shows no null, so even AllInvalid may be dropped here, where the same cast
    // with rows is an error.
    validity = Validity::non_nullable();
  } else {
    switch (validity.kind()) {
      case Validity::Kind::NonNullable:
      case Validity::Kind::AllValid: validity = Validity::non_nullable(); break;
      case Validity::Kind::AllInvalid: return TarnelError::invalid_argument("Cannot cast AllInvalid to NonNullable");
      // The kind alone does not tell whether a validity array holds a null, so the cast is
      // declined, not failed.
      case Validity::Kind::Array: return kNoRewrite;
    }
  }
  PcoData data = array.data<Pco>();
  data.ptype = target.as_ptype();
  TN_ASSIGN_OR_RETURN(ArrayRef out, try_new(target, std::move(data), validity));
  return std::optional<ArrayRef>(std::move(out));
}

TarnelResult<std::optional<ArrayRef>> Pco::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                         size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_rule);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<Pco>(child, parent, &PcoArray::cast);
  }
  return kNoRewrite;
}

}  // namespace tarnel::pco
