/*
 * Turns boolean arrays into row masks in which null counts as false. execute_mask and
 * execute_mask_nullable compute the bits at once, while lazy_mask_rows expresses the same rule as
 * an array to be read later, and validity_masked_by uses it to hide rows of an existing validity.
 */
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"

namespace tarnel {

namespace {

// A constant's rows: all true for a true scalar, all false for false or null.
Mask constant_mask(const Scalar& scalar, uint64_t len) {
  return scalar.as_bool().value().value_or(false) ? Mask::new_true(len) : Mask::new_false(len);
}

}  // namespace

// Strict about its input: a nullable dtype is refused even if no row is null, because the last
// step keeps the bits and drops the validity.
TarnelResult<Mask> execute_mask(ArrayRef array, ExecutionCtx& ctx) {
  if (!(array.dtype() == DType::boolean(Nullability::NonNullable))) {
    return TarnelError::other(fmt::format("Mask array must have boolean(NonNullable) dtype, not {}", array.dtype()));
  }
  // Read before the array is moved away; a constant result needs it.
  const uint64_t len = array.len();
  TN_ASSIGN_OR_RETURN(ArrayRef columnar, execute_until_columnar(std::move(array), ctx));
  // A constant is answered from its single scalar, before to_bool would expand it into bits.
  if (std::optional<Scalar> scalar = as_constant(columnar)) return constant_mask(*scalar, len);
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(std::move(columnar), ctx));
  return Mask::from_buffer(std::move(bools).into_bits());
}

TarnelResult<Mask> execute_mask_nullable(ArrayRef array, ExecutionCtx& ctx) {
  if (!array.dtype().is_boolean()) {
    return TarnelError::other(fmt::format("Mask array must have boolean dtype, not {}", array.dtype()));
  }
  // Without nulls there is no validity to combine, so the strict version does the work.
  if (!array.dtype().is_nullable()) return execute_mask(std::move(array), ctx);
  const uint64_t len = array.len();
  TN_ASSIGN_OR_RETURN(ArrayRef columnar, execute_until_columnar(std::move(array), ctx));
  if (std::optional<Scalar> scalar = as_constant(columnar)) return constant_mask(*scalar, len);
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(std::move(columnar), ctx));
  const Validity validity = bools.validity();
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      return Mask::from_buffer(bools.bit_buffer());
    case Validity::Kind::AllInvalid:
      // The bits are ignored here: under a null they carry no meaning.
      return Mask::new_false(len);
    case Validity::Kind::Array:
      break;
  }
  TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
  // A row is selected when it is both true and valid: bits 1 1 0 with validity 1 0 1 give 1 0 0.
  return Mask::from_buffer(bools.bit_buffer() & valid.bit_buffer());
}

TarnelResult<ArrayRef> lazy_mask_rows(ArrayRef array) {
  if (!array.dtype().is_boolean()) {
    return TarnelError::other(fmt::format("Mask array must have boolean dtype, not {}", array.dtype()));
  }
  // A non-nullable mask already has no null to replace and comes back unchanged.
  if (!array.dtype().is_nullable()) return array;
  return fill_null_array(std::move(array), Scalar::from_bool(false));
}

// A row stays valid when it was valid before and the mask is true there; false or null in the mask
// makes it null.
TarnelResult<Validity> validity_masked_by(Validity validity, const ArrayRef& mask) {
  TN_ASSIGN_OR_RETURN(ArrayRef rows, lazy_mask_rows(mask));
  TN_ASSIGN_OR_RETURN(Validity combined, Validity::and_(std::move(validity), Validity::from_array(std::move(rows))));
  // Masked rows make the result nullable, even where no row was hidden.
  if (combined.kind() == Validity::Kind::NonNullable) combined = Validity::all_valid();
  return combined;
}

}  // namespace tarnel
