/*
 * Checks a validity against its dtype and row count, tests whether a whole array tree lies in host
 * memory, and cuts row ranges out of child arrays. check_validity builds on check_nullability, so
 * a nullability mismatch is reported before a length mismatch. is_host and slice_child are
 * recursive: the first walks all children, the second also cuts the validity array a primitive
 * child may carry.
 */
#include "varbin_offsets.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"

namespace tarnel::varbin_detail {

TarnelResult<void> check_nullability(const DType& dtype, const Validity& validity) {
  // An error when exactly one side is non-nullable. A nullable dtype therefore needs one of the
  // other validity kinds, even if no row is null.
  if ((validity.kind() == Validity::Kind::NonNullable) != !dtype.is_nullable()) {
    return TarnelError::invalid_argument(
        fmt::format("incorrect validity {} for dtype {}", validity.to_string(), dtype));
  }
  return ok();
}

TarnelResult<void> check_validity(const DType& dtype, const Validity& validity, uint64_t rows) {
  TN_TRY(check_nullability(dtype, validity));
  // Only an array validity has a length to compare; the other kinds pass for any row count.
  if (validity.is_array() && validity.array().len() != rows) {
    return TarnelError::other(
        fmt::format("Validity length {} doesn't match array length {}", validity.array().len(), rows));
  }
  return ok();
}

bool is_host(const ArrayRef& array) {
  for (const BufferHandle& b : array.vtable().buffer_handles(array)) {
    if (!b.is_on_host()) return false;
  }
  for (const ArrayRef& child : array.children()) {
    if (!is_host(child)) return false;
  }
  return true;
}

TarnelResult<ArrayRef> slice_child(const ArrayRef& child, uint64_t start, uint64_t end) {
  if (start == 0 && end == child.len()) return child;
  if (auto primitive = PrimitiveArray::from_array(child)) {
    const uint64_t width = ptype_byte_width(primitive->ptype());
    Validity validity = primitive->validity();
    if (validity.is_array()) {
      TN_ASSIGN_OR_RETURN(ArrayRef bits, slice_child(validity.array(), start, end));
      validity = Validity::from_array(std::move(bits));
    }
    // Cut at the element alignment: a stored buffer may record a coarser one.
    const BufferHandle& buffer = primitive->buffer();
    // Rows become bytes by the element width: rows 2..5 of a 4-byte type are bytes 8..20. Offset 8
    // fits an alignment of 4 but not one of 16.
    BufferHandle sliced = buffer.is_on_host()
                              ? BufferHandle(buffer.as_host()->slice_with_alignment(start * width, end * width,
                                                                                    Alignment(width)))
                              : buffer.slice(start * width, end * width);
    return PrimitiveArray::new_from_buffer_handle(std::move(sliced), primitive->ptype(), std::move(validity))
        .into_array();
  }
  if (auto bools = BoolArray::from_array(child)) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> sliced, bools->slice(start, end));
    return sliced ? std::move(*sliced) : child;
  }
  // A compressed child (bit-packed offsets, say) is sliced lazily: its own
  // slice kernels or the executor take it from there.
  return child.slice(start, end);
}

}  // namespace tarnel::varbin_detail
