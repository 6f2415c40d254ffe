// Equality of a sequence with a constant: the row that holds the constant is
// solved for, not searched.
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

#include "sequence_math.hpp"
#include "sequence_registration.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

namespace {

// Solves value = base + index * multiplier for the index, after establishing that the value lies
// between the two ends. Base 10, multiplier -3 and four rows hold 10, 7, 4, 1: for 4 the
// difference is -6 and the index 2; for 5 the difference -5 leaves a remainder, so no row matches.
template <NativeInt T>
TarnelResult<uint64_t> find_typed(T base, T multiplier, uint64_t len, T value) {
  // Must come first, since len - 1 below would wrap for an empty sequence.
  if (len == 0) return TarnelError::other("len == 0");
  if (len - 1 > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return TarnelError::other(fmt::format("{} rows do not fit the sequence's type", len));
  }
  const T last = detail::wrapping_at<T>(base, multiplier, len - 1);
  const bool descending = std::is_signed_v<T> && multiplier < 0;
  const T min = descending ? last : base;
  const T max = descending ? base : last;
  // Besides rejecting values beyond the ends, this settles the zero step: minimum and maximum are
  // then both the base, so only the base gets past.
  if (value < min || value > max) {
    return TarnelError::other(fmt::format("{} is outside of ({}, {}) range", value, min, max));
  }
  // Has to precede the remainder and the division, which are undefined for a zero step.
  if (multiplier == 0) return uint64_t{0};
  // Wide enough for every difference and quotient of 64-bit types.
  const __int128 diff = static_cast<__int128>(value) - static_cast<__int128>(base);
  const __int128 step = static_cast<__int128>(multiplier);
  // The remainder takes the sign of the difference, so the test is against zero and works for
  // falling sequences too.
  if (diff % step != 0) {
    return TarnelError::other(fmt::format("{} % {} != 0", static_cast<int64_t>(diff), multiplier));
  }
  // After the range check the difference is zero or has the step's sign, so the quotient counts
  // rows forward from the base.
  const __int128 index = diff / step;
  if (index < 0) return TarnelError::other(fmt::format("Cannot represent {} as usize", static_cast<int64_t>(index)));
  return static_cast<uint64_t>(index);
}

}  // namespace

TarnelResult<uint64_t> find_sequence_index(PValue base, PValue multiplier, uint64_t len, PValue value) {
  if (!ptype_is_int(base.ptype())) return TarnelError::other(fmt::format("Unsupported ptype {}", base.ptype()));
  return match_each_integer_ptype(base.ptype(), [&]<class T>() -> TarnelResult<uint64_t> {
    // A value outside the sequence's type, such as 300 or -1 for an unsigned 8-bit sequence, fails
    // here; `sequence_compare` reads that as no match.
    TN_ASSIGN_OR_RETURN(T v, value.cast<T>());
    TN_ASSIGN_OR_RETURN(T b, base.cast<T>());
    TN_ASSIGN_OR_RETURN(T m, multiplier.cast<T>());
    return find_typed<T>(b, m, len, v);
  });
}

TarnelResult<std::optional<ArrayRef>> sequence_compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx&) {
  const SequenceData* data = array.data_if<Sequence>();
  if (data == nullptr || op != CompareOperator::Eq) return std::optional<ArrayRef>();
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant) return std::optional<ArrayRef>();
  // An integer of another width or sign is solved for as well: one the
  // sequence's type cannot hold equals no row. Floats are left to the general path.
  if (!constant->dtype().is_primitive() || !ptype_is_int(constant->dtype().as_ptype())) {
    return std::optional<ArrayRef>();
  }
  // A null constant has no value to solve for, so the comparison is left to the general path.
  const std::optional<PValue> value = constant->as_primitive().pvalue();
  if (!value) return std::optional<ArrayRef>();
  // The result is nullable as soon as one side is, even though no row of it is null.
  const Nullability nullability = array.dtype().is_nullable() || constant->dtype().is_nullable()
                                      ? Nullability::Nullable
                                      : Nullability::NonNullable;
  const uint64_t len = array.len();
  const TarnelResult<uint64_t> found = find_sequence_index(data->base, data->multiplier, len, *value);
  // An error from the search is an answer here, not a failure: no row holds the constant, so it is
  // not passed on to the caller.
  if (!found.ok()) return std::optional<ArrayRef>(ConstantArray::make(Scalar::boolean(false, nullability), len));
  // The length is a file's claim with no bytes behind it.
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(data->multiplier.is_zero(), len));
  // The bits start all set for a zero step, where a match means every row matches, and all clear
  // otherwise, so that one row is left to set.
  if (!data->multiplier.is_zero()) bits.set(*found);
  return std::optional<ArrayRef>(
      BoolArray::make(std::move(bits).freeze(), Validity::from_nullability(nullability)).into_array());
}

void register_sequence_compare(const EncodingTables& tables) {
  // Registered for a binary function over a sequence child; operators other than equality also
  // arrive here and get none from `sequence_compare`.
  tables.execute_parent(BinaryFn::id(), Sequence::id(), registered_execute_parent_kernel<Sequence, CompareExecuteAdaptor<EncodingKernel<Sequence, &sequence_compare>>>());
}

}  // namespace tarnel::sequence
