// Writing patch values over chosen rows of a decimal array. The sparse
// encoding expands to canonical form this way: an array of its fill value,
// patched with its exceptions. Patches come from files, so every position
// and every narrowing conversion is checked; the input's values are copied
// once and never written.
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"

namespace tarnel {

namespace {

// The largest precision a storage type holds for every value.
constexpr uint8_t kMaxPrecision[] = {2, 4, 9, 18, 38, 76};

// Index type I, array storage A, patch storage P.
template <class I, DecimalNative A, DecimalNative P>
TarnelResult<DecimalData> patch_typed(BufferMut<A> values, DecimalDType decimal_dtype, std::span<const I> indices,
                                      uint64_t offset, const Buffer<P>& patch_values) {
  constexpr DecimalType kStorage = decimal_type_of<A>;
  // Storage narrower than the precision is refused up front, even if these patches would fit. For
  // example, decimal(12,2) held in i32 is an error, since i32 covers only 9 digits.
  if (decimal_dtype.precision() > kMaxPrecision[static_cast<uint8_t>(kStorage)]) {
    return TarnelError::other(fmt::format("patch_typed: {} cannot represent every value in {}.",
                                          decimal_type_name(kStorage), decimal_dtype.to_string()));
  }
  if (indices.size() != patch_values.len()) {
    return TarnelError::other(fmt::format("Patch indices and values must have the same length, got {} and {}",
                                          indices.size(), patch_values.len()));
  }
  // Patches are applied in order, so for a repeated index the last value stays. Nulls play no part
  // here; they come from the validity that the caller patches separately. An error midway drops
  // the half-written buffer, which is this call's own copy.
  for (size_t k = 0; k < indices.size(); ++k) {
    const std::optional<A> converted = convert_decimal_native<A>(patch_values[k]);
    if (!converted) {
      return TarnelError::other(fmt::format("Patch value at {} does not fit the {} storage of {}", k,
                                            decimal_type_name(kStorage), decimal_dtype.to_string()));
    }
    // Indices count from offset: with offset 100, index 103 writes row 3. An index below the
    // offset wraps around, so 99 becomes 2^64 - 1 and the single upper bound test rejects it as
    // well.
    const uint64_t position = uint64_t{indices[k]} - offset;
    if (position >= values.len()) {
      return TarnelError::other(fmt::format("index {} exceeds len {}", position, values.len()));
    }
    values[position] = *converted;
  }
  return DecimalData::try_new(BufferHandle(std::move(values).freeze().into_byte_buffer()), kStorage, decimal_dtype);
}

}  // namespace

// Checks the dtypes, brings indices and patch values into canonical form, patches validity and
// values separately, and joins the two at the end.
TarnelResult<ArrayRef> DecimalArray::patch(ArrayRef array, const Patches& patches, ExecutionCtx& ctx) {
  const DType dtype = array.dtype();
  const uint64_t len = array.len();
  const DType& values_type = patches.values().dtype();
  if (!dtype.is_decimal() || !values_type.is_decimal()) {
    return TarnelError::other(fmt::format("Decimal patching needs decimal arrays, got {} and {}", dtype, values_type));
  }
  // Compares precision and scale but not nullability, so nullable patches may be applied. Equal
  // scales are what let patch_typed copy the integers without rescaling.
  if (dtype.as_decimal() != values_type.as_decimal()) {
    return TarnelError::other(fmt::format("Patch values of {} cannot patch an array of {}",
                                          values_type.as_decimal().to_string(), dtype.as_decimal().to_string()));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(Canonical executed_values, Canonical::execute(patches.values(), ctx));
  const ArrayRef patch_values = std::move(executed_values).into_decimal();
  TN_ASSIGN_OR_RETURN(Validity patch_validity, patch_values.validity());
  TN_ASSIGN_OR_RETURN(Validity own_validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity validity, std::move(own_validity).patch(len, patches.offset(), indices.array(),
                                                                       patch_validity, ctx));
  // Must precede the reinterpretation below, which makes sense only for integers. Signed and
  // unsigned indices of one width then share an instance of patch_typed.
  if (!ptype_is_int(indices.ptype())) return TarnelError::other(fmt::format("Unsupported ptype {}", indices.ptype()));
  const PrimitiveArray unsigned_indices = indices.reinterpret_cast_(ptype_to_unsigned(indices.ptype()));
  const DecimalData data = array.data<Decimal>();
  const DecimalData& patch_data = patch_values.data<Decimal>();
  TN_ASSIGN_OR_RETURN(DecimalData patched,
                      match_each_unsigned_integer_ptype(unsigned_indices.ptype(), [&]<class I>() {
                        // Patches and array agree on the decimal dtype but may be stored at
                        // different widths, so each width is resolved on its own and patch_typed
                        // converts from P to A.
                        return match_each_decimal_type(patch_data.values_type, [&]<class P>() {
                          return match_each_decimal_type(data.values_type, [&]<class A>() {
                            // The copy is what keeps the input intact, since other arrays may
                            // share its buffer.
                            BufferMut<A> values = BufferMut<A>::copy_from_aligned(buffer<A>(data), Alignment::of<A>());
                            return patch_typed<I, A, P>(std::move(values), data.decimal_dtype,
                                                        unsigned_indices.as_slice<I>(), patches.offset(),
                                                        buffer<P>(patch_data));
                          });
                        });
                      }));
  ArrayRef out = decimal_detail::assemble(std::move(patched), len, validity);
  // The assembled dtype follows from the patched data and validity, so this catches a patch that
  // changed the array's nullability.
  if (!(out.dtype() == dtype)) {
    return TarnelError::other(fmt::format("Patching {} gave {}", dtype, out.dtype()));
  }
  return out;
}

}  // namespace tarnel
