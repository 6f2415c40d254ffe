// Frame-of-reference compression: the minimum as the reference, every row
// minus it in one branch-free pass (nulls become 0).
#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

// T must be the array's own ptype, as its values are read as T. The result keeps that type, so a
// distance too large for a signed T is stored as a negative number: i8 100 minus -100 is 200, kept
// as -56. Adding the reference with wrapping restores the value.
template <class T>
TarnelResult<PrimitiveArray> subtract_reference(const PrimitiveArray& array, T reference, ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<T>;
  const Validity validity = array.validity();
  const std::span<const T> values = array.as_slice<T>();
  const size_t n = values.size();
  BufferMut<T> out = BufferMut<T>::with_capacity(n);
  T* dst = out.spare_capacity().data();
  const U ref = static_cast<U>(reference);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(static_cast<U>(static_cast<U>(values[i]) - ref));
  // What lies under a null is arbitrary and may have wrapped to a huge distance in the pass above,
  // so those rows are overwritten with 0. This kind needs no mask; when validity is neither this
  // nor an array, the distances stay as they are.
  if (validity.kind() == Validity::Kind::AllInvalid) {
    for (size_t i = 0; i < n; ++i) dst[i] = T{0};
  } else if (validity.is_array()) {
    TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(n, ctx));
    if (valid.all_false()) {
      for (size_t i = 0; i < n; ++i) dst[i] = T{0};
    } else if (const MaskValues* bits = valid.values()) {
      const BitBuffer& buffer = bits->bit_buffer();
      for (size_t i = 0; i < n; ++i) {
        if (!buffer.value(i)) dst[i] = T{0};
      }
    }
  }
  // The length is set only after all n rows have been written, since the spare capacity starts out
  // uninitialised.
  out.set_len(n);
  return PrimitiveArray::from_buffer_mut(std::move(out), validity);
}

}  // namespace

TarnelResult<PrimitiveArray> for_compress_values(const PrimitiveArray& array, const Scalar& reference,
                                                 ExecutionCtx& ctx) {
  const PType ptype = array.ptype();
  if (!ptype_is_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  // Cast to the array's ptype, so that typed_value<T> below reads the type the dispatch picks.
  TN_ASSIGN_OR_RETURN(Scalar typed, reference.cast(DType::primitive(ptype, Nullability::NonNullable)));
  return match_each_integer_ptype(ptype, [&]<class T>() {
    return subtract_reference<T>(array, *typed.as_primitive().typed_value<T>(), ctx);
  });
}

// For [105, 100, null, 130] the reference is 100 and the distances are [5, 0, null, 30], with 0
// stored under the null. A missing or null minimum is an error, so the later uses of min have a
// value.
TarnelResult<ArrayRef> for_compress(const PrimitiveArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<Scalar> min, array.array().statistics().compute_stat(Stat::Min, ctx));
  if (!min || min->is_null()) return TarnelError::other("Min stat not found");
  TN_ASSIGN_OR_RETURN(PrimitiveArray encoded, for_compress_values(array, *min, ctx));
  return FoRArray::try_new(std::move(encoded).into_array(), *min);
}

}  // namespace tarnel::fastlanes
