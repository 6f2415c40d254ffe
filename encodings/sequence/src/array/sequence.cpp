// The sequence array: construction with its checks, element values, scalar
// access, statistics from the multiplier, and the record's text, hash and
// equality.
#include "tarnel/sequence/sequence.hpp"

#include <limits>

#include <fmt/format.h>

#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/error/stop.hpp>

#include "sequence_math.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::sequence {

namespace {

// The length is checked before the values are converted: its error comes first.
template <NativeInt T>
TarnelResult<T> typed_last_value(const PValue& base, const PValue& multiplier, PType ptype, uint64_t len) {
  // A length of zero is treated like a length of one, so len - 1 cannot wrap around and the result
  // is the base itself.
  const uint64_t n = len == 0 ? 0 : len - 1;
  if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return TarnelError::other(fmt::format("cannot convert length {} into {}", len, ptype));
  }
  // Both casts fail for a number T cannot hold, such as a step of -1 for an unsigned type, so the
  // arithmetic below starts from exact values.
  TN_ASSIGN_OR_RETURN(T b, base.cast<T>());
  TN_ASSIGN_OR_RETURN(T m, multiplier.cast<T>());
  T product{};
  T last{};
  // Both operations stay within T: for uint8_t, base 250 and multiplier 1 reach 255 at length 6
  // and fail at length 7. The product must fit on its own as well, so int8_t with base -100,
  // multiplier 2 and length 101 is refused: 100 * 2 overflows although the last value would be
  // 100.
  if (__builtin_mul_overflow(static_cast<T>(n), m, &product) || __builtin_add_overflow(product, b, &last)) {
    return TarnelError::other("last value computation overflows");
  }
  return last;
}

TarnelError unsupported_ptype(PType ptype) { return TarnelError::other(fmt::format("Unsupported ptype {}", ptype)); }

}  // namespace

void SequenceData::fmt_debug(DebugWriter& w) const {
  w.record("SequenceData").field("base", base).field("multiplier", multiplier).finish();
}

Id Sequence::id() {
  static constinit IdCell cell{"tarnel.sequence"};
  return Id::intern_static(cell);
}

// The type comes from `ptype`, not from the types the two numbers carry, so a caller can test a
// target type before converting anything.
TarnelResult<PValue> SequenceArray::last_value(PValue base, PValue multiplier, PType ptype, uint64_t len) {
  if (!ptype_is_int(ptype)) return unsupported_ptype(ptype);
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<PValue> {
    TN_ASSIGN_OR_RETURN(T last, typed_last_value<T>(base, multiplier, ptype, len));
    return PValue(last);
  });
}

// Checks only and converts nothing; a caller that wants a record must still run `normalize`.
TarnelResult<void> SequenceArray::validate_parts(PValue base, PValue multiplier, const DType& dtype, uint64_t len) {
  if (!dtype.is_primitive()) {
    return TarnelError::other("only primitive dtypes are supported in SequenceArray currently");
  }
  const PType ptype = dtype.as_ptype();
  if (!ptype_is_int(ptype)) return TarnelError::other("only integer ptype are supported in SequenceArray currently");
  if (len == 0) return TarnelError::other("SequenceArray length must be greater than zero");
  // The values move in one direction, so when the first and the last fit the type, those between
  // them fit too. One computation therefore covers the whole length.
  TarnelResult<PValue> last = last_value(base, multiplier, ptype, len);
  if (!last.ok()) {
    return std::move(last).take_error().with_context(fmt::format("final value not expressible, base = {}, multiplier = {}, len = {} ",
                                                            to_debug_string(base), to_debug_string(multiplier), len));
  }
  return ok();
}

// Gives both numbers the array's own width and sign. `value_at` reads them with `get<T>` for the
// base's type, and `Sequence::validate` rejects a record that skipped this step.
TarnelResult<SequenceData> SequenceArray::normalize(PValue base, PValue multiplier, PType ptype) {
  if (!ptype_is_int(ptype)) return unsupported_ptype(ptype);
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<SequenceData> {
    TN_ASSIGN_OR_RETURN(T b, base.cast<T>());
    TN_ASSIGN_OR_RETURN(T m, multiplier.cast<T>());
    return SequenceData{PValue(b), PValue(m)};
  });
}

TarnelResult<SequenceData> SequenceArray::try_new_data(PValue base, PValue multiplier, PType ptype,
                                                       Nullability nullability, uint64_t len) {
  TN_TRY(validate_parts(base, multiplier, DType::primitive(ptype, nullability), len));
  return normalize(base, multiplier, ptype);
}

// Expects `data` already normalized to the type in `dtype`; no conversion happens on this path.
ArrayRef SequenceArray::into_array(SequenceData data, DType dtype, uint64_t len) {
  return tarnel::into_array(ArrayParts<Sequence>{std::move(data), std::move(dtype), len, ArraySlots{}, std::nullopt});
}

StatsSet SequenceArray::initial_stats(PValue multiplier) {
  const bool is_signed = ptype_is_signed_int(multiplier.ptype());
  const bool zero = multiplier.is_zero();
  // The sign test must come first: an unsigned step may be too large for as_i64, and it counts as
  // non-negative without being read.
  const bool negative = is_signed && *multiplier.as_i64() < 0;
  StatsSet stats;
  stats.set(Stat::IsSorted, StatValue::exact(Scalar::from_bool(!negative)));
  stats.set(Stat::IsStrictSorted, StatValue::exact(Scalar::from_bool(!negative && !zero)));
  return stats;
}

TarnelResult<ArrayRef> SequenceArray::try_new(PValue base, PValue multiplier, PType ptype, Nullability nullability,
                                              uint64_t len) {
  TN_ASSIGN_OR_RETURN(SequenceData data, try_new_data(base, multiplier, ptype, nullability, len));
  // Uses the normalized multiplier, so its signedness is that of the array's type rather than of
  // the number the caller passed.
  StatsSet stats = initial_stats(data.multiplier);
  return into_array(std::move(data), DType::primitive(ptype, nullability), len).replace_stats(std::move(stats));
}

// Skips `validate_parts`: the caller vouches for the length and the last value. Slicing can do so
// because a slice's values are a run of values its source already holds.
ArrayRef SequenceArray::new_unchecked(PValue base, PValue multiplier, PType ptype, Nullability nullability,
                                      uint64_t len) {
  SequenceData data =
      tarnel_expect(normalize(base, multiplier, ptype), "SequenceArray parts must be normalized to the target ptype");
  StatsSet stats = initial_stats(data.multiplier);
  return into_array(std::move(data), DType::primitive(ptype, nullability), len).replace_stats(std::move(stats));
}


// Needs a normalized record and does not know the length; the only limit tested is that the index
// fits the element type.
PValue SequenceArray::value_at(const SequenceData& data, uint64_t index) {
  return match_each_integer_ptype(data.base.ptype(), [&]<class T>() -> PValue {
    const T base = data.base.get<T>();
    const T multiplier = data.multiplier.get<T>();
    if (index > static_cast<uint64_t>(std::numeric_limits<T>::max())) tarnel_stop("must fit");
    // Base 10 with multiplier -3 gives 4 at index 2. For a row of a checked sequence nothing
    // wraps, since the product and sum at the last row were found to fit.
    return PValue(detail::wrapping_at<T>(base, multiplier, index));
  });
}

TarnelResult<void> Sequence::validate(const Data& data, const DType& dtype, uint64_t len,
                                      std::span<const ArrayRef> slots) {
  if (!slots.empty()) return TarnelError::other(fmt::format("SequenceArray expects 0 children, got {}", slots.size()));
  // Runs before the type comparison below, which calls as_ptype and so relies on the dtype being
  // primitive.
  TN_TRY(SequenceArray::validate_parts(data.base, data.multiplier, dtype, len));
  // The record must hold the array's own type (rebuilds convert before this).
  if (data.base.ptype() != dtype.as_ptype() || data.multiplier.ptype() != dtype.as_ptype()) {
    return TarnelError::other("SequenceArray parts must be normalized to the target ptype");
  }
  return ok();
}

// Validity follows from the dtype alone, as the record has no child that could mark single rows as
// null.
TarnelResult<Validity> Sequence::validity(const Data&, const ArrayRef& array) {
  return Validity::from_nullability(array.dtype().nullability());
}

// The value is computed on demand from the two numbers; the index is not compared with the array's
// length here, so that is up to the caller.
TarnelResult<Scalar> Sequence::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  const PValue value = SequenceArray::value_at(data, index);
  return Scalar::primitive(value, value.ptype(), array.dtype().nullability());
}

// A sequence has no children, so there is no slot to name and every call stops.
std::string Sequence::slot_name(const Data&, size_t slot) {
  tarnel_stop(fmt::format("index out of bounds: the len is 0 but the index is {}", slot));
}

void Sequence::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("base: {}, multiplier: {}", data.base.to_string(), data.multiplier.to_string());
}

namespace {
// Integers hash by value, widened, so every width of one signedness agrees
// (as equality does); floats by their width and bit pattern.
void hash_pvalue(const PValue& value, Hasher& h) {
  value.visit([&]<class T>(T v) {
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      // An int8_t -1 and an int64_t -1 both feed the same 64-bit value; hashing the narrow bytes
      // instead would separate records that compare equal.
      h.write_i64(static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      h.write_u64(static_cast<uint64_t>(v));
    } else if constexpr (sizeof(T) == 2) {
      h.write_u64(2);
      h.write_u16(v.to_bits());
    } else if constexpr (sizeof(T) == 4) {
      h.write_u64(4);
      h.write_u32(std::bit_cast<uint32_t>(v));
    } else {
      h.write_u64(8);
      h.write_u64(std::bit_cast<uint64_t>(v));
    }
  });
}
}  // namespace

// The order matters: base 1 with step 2 and base 2 with step 1 feed different streams. Length and
// dtype are not part of the record and are not hashed here.
void Sequence::hash(const Data& data, Hasher& h, EqPrecision) {
  hash_pvalue(data.base, h);
  hash_pvalue(data.multiplier, h);
}

// Must stay in step with `hash`: whatever compares equal here has to feed the same values there.
bool Sequence::eq(const Data& a, const Data& b, EqPrecision) {
  return a.base == b.base && a.multiplier == b.multiplier;
}

}  // namespace tarnel::sequence

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::sequence::Sequence>;
