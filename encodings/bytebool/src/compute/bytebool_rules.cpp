// Parents answered on the validity alone, sharing the bytes: a cast of
// nullability that needs no data, a mask and a slice.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/buffer/element_slice.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;
// An ok result around an empty optional says the rule does not apply and the parent stays as it
// is. A failure to read the validity is an error and travels separately through
// TN_ASSIGN_OR_RETURN.
const std::optional<ArrayRef> kNoRewrite{};

Rewrite reduced_cast(const ArrayRef& child, const DType& target) {
  if (!target.is_boolean()) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(Validity validity, child.validity());
  // Two layers come back here: an error ends the rule, while an empty optional means the
  // nullability cannot be settled without data, so the cast is declined.
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), child.len()));
  if (!cast) return kNoRewrite;
  return std::optional<ArrayRef>(ByteBoolArray::make(ByteBoolArray::from_array(child)->buffer(), std::move(*cast)));
}

Rewrite masked(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (!mask) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(Validity validity, child.validity());
  // Starting from all invalid settles the AllInvalid case below: a mask can only add nulls, so
  // nothing is left to combine.
  Validity combined = Validity::all_invalid();
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    // Without nulls in the child, the mask is the whole validity: true keeps a row, false makes it
    // null.
    case Validity::Kind::AllValid: combined = Validity::from_array(*mask); break;
    case Validity::Kind::AllInvalid: break;
    case Validity::Kind::Array: {
      // A row stays valid only if both sides say so: validity 1,1,0,1 with mask 0,1,1,1 gives
      // 0,1,0,1.
      TN_ASSIGN_OR_RETURN(ArrayRef both, binary_array(validity.array(), *mask, Operator::And));
      combined = Validity::from_array(std::move(both));
      break;
    }
  }
  return std::optional<ArrayRef>(ByteBoolArray::make(ByteBoolArray::from_array(child)->buffer(), std::move(combined)));
}

// Bytes and validity are cut to the same half-open window, so 1 to 3 keeps rows 1 and 2 of both.
TarnelResult<std::optional<ArrayRef>> sliced(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ByteBoolArray view = *ByteBoolArray::from_array(child);
  TN_ASSIGN_OR_RETURN(Validity validity, child.validity());
  TN_ASSIGN_OR_RETURN(Validity window, slice_validity(validity, start, end));
  // One byte a value: a window may start at any byte, whatever alignment the
  // buffer records (a file may claim any).
  return std::optional<ArrayRef>(ByteBoolArray::make(slice_elements(view.buffer(), start, end, 1), std::move(window)));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ByteBool::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &sliced);
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  // Casts must be picked out first, since every other scalar function falls through to masked(),
  // which declines when the parent yields no mask.
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<ByteBool>(child, parent, &reduced_cast);
  return masked(child, parent, slot);
}

}  // namespace tarnel::bytebool
