// Only the null rows are visited: the validity bits are inverted and their
// set bits enumerated a word at a time.
#include "tarnel/array/arrays/primitive/primitive_fill_null.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// Reads the fill scalar as a T without converting it: a fill of another ptype stops, even if its
// value would fit, and so does a null fill. The caller must have brought the fill to the array's
// type first.
template <NativePType T>
T native_fill(const Scalar& fill) {
  const PrimitiveScalar view =
      tarnel_expect(PrimitiveScalar::try_new(fill.dtype(), fill.value()), "Failed to convert scalar to primitive");
  if (view.ptype() != ptype_of<T>) {
    tarnel_stop(fmt::format("Attempting to read {} scalar as {}", ptype_name(view.ptype()), ptype_name(ptype_of<T>)));
  }
  std::optional<T> value = view.typed_value<T>();
  if (!value) tarnel_stop("top-level fill_null ensure non-null fill value");
  return *value;
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> primitive_fill_null(const PrimitiveArray& array, const Scalar& fill,
                                                          ExecutionCtx& ctx) {
  const Validity result_validity = Validity::from_nullability(fill.dtype().nullability());
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  // Bits exist only when the validity is backed by an array; the other kinds must be dealt with
  // before this call.
  if (!validity.is_array()) TN_UNREACHABLE("checked in entry point");
  TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
  // One set bit per null row: valid bits 1, 0, 1, 1 for rows 0 to 3 become 0, 1, 0, 0, and the
  // loop below stores only at row 1.
  const BitBuffer nulls = ~valid.bit_buffer();

  return match_each_ptype(array.ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    // The parameter is const, so a copy of the array object is consumed here and the caller's
    // array keeps its values.
    BufferMut<T> values = PrimitiveArray(array).into_buffer_mut<T>();
    const T value = native_fill<T>(fill);
    for (uint64_t row : nulls.set_indices()) {
      // The lengths of the bitmap and the values are not compared beforehand, so each row is
      // tested before its store.
      if (row >= values.len()) {
        tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", values.len(), row));
      }
      values[row] = value;
    }
    // Every null row now holds a value, so the old validity is dropped and the fill's nullability
    // alone decides the new one.
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(values), result_validity).into_array());
  });
}

namespace {

// The cast result is dereferenced untested, which relies on the registration below being keyed to
// primitive children.
TarnelResult<std::optional<ArrayRef>> fill_null_kernel(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx) {
  return primitive_fill_null(*PrimitiveArray::from_array(array), fill, ctx);
}

}  // namespace

void register_primitive_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, FillNullExecuteAdaptor<EncodingKernel<Primitive, &fill_null_kernel>>>());
}

}  // namespace tarnel
