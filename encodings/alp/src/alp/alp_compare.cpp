// Comparisons and between of ALP arrays with constants, rewritten onto the
// encoded integers.
//
// Decoding is monotone in the integer (a conversion and two multiplications
// by positive factors, each rounded), and a decoded value is never NaN, an
// infinity or -0.0. So for a constant c the integers whose values lie below
// c form a prefix, those equal to c a run after it: with p the first integer
// whose value is at least c and q the first whose value exceeds c (both
// found by bisection under the float order), x < c is n < p, x <= c is
// n < q, x == c is p <= n < q, and so on. This holds for every constant,
// whether or not it encodes exactly: a constant that falls between two
// decoded values, such as 0.3 in a column of i * 0.1 whose third value is
// 0.30000000000000004, gets the bound between them, never the rounded one.
#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compute.hpp"
#include "tarnel/alp/alp_math.hpp"

#include "float_constant.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;
using Wide = __int128;

template <class T>
constexpr Wide kMin = std::numeric_limits<AlpInt<T>>::min();
template <class T>
constexpr Wide kEnd = static_cast<Wide>(std::numeric_limits<AlpInt<T>>::max()) + 1;

// The first integer whose decoded value is above c (strict) or at least c,
// kEnd<T> when there is none.
template <class T>
Wide first_reaching(T c, Exponents exps, bool strict) {
  const auto key = total_order_key<T>(c);
  const T pow_f = AlpFloat<T>::kPow10[exps.f];
  const T inv_e = AlpFloat<T>::kInvPow10[exps.e];
  Wide lo = kMin<T>;
  Wide hi = kEnd<T>;
  while (lo < hi) {
    const Wide mid = lo + (hi - lo) / 2;
    const auto k = total_order_key<T>(alp_decode_with<T>(static_cast<AlpInt<T>>(mid), pow_f, inv_e));
    if (strict ? k > key : k >= key) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Builds the answers over one array: integer comparisons of its encoded
// child, and answers that hold or fail for every row (null rows stay null).
template <class T>
struct Rewrite {
  const ArrayRef& array;
  Nullability result;  // the parent's result nullability

  ArrayRef constant(Wide value, Nullability n) const {
    const auto v = static_cast<AlpInt<T>>(value);
    return ConstantArray::make(Scalar::primitive(PValue(v), ptype_of<AlpInt<T>>, n), array.len());
  }
  Answer compare(Wide bound, CompareOperator op, Nullability n) const {
    TN_ASSIGN_OR_RETURN(ArrayRef out, binary_array(ALPArray::encoded(array), constant(bound, n), to_operator(op)));
    return std::optional<ArrayRef>(std::move(out));
  }
  Answer every_row(bool value) const {
    if (!array.dtype().is_nullable()) {
      return std::optional<ArrayRef>(ConstantArray::make(Scalar::boolean(value, result), array.len()));
    }
    // n >= MIN holds and n < MIN fails for every valid row.
    return compare(kMin<T>, value ? CompareOperator::Gte : CompareOperator::Lt, result);
  }
  // n < bound
  Answer below(Wide bound, Nullability n) const {
    if (bound <= kMin<T>) return every_row(false);
    if (bound >= kEnd<T>) return every_row(true);
    return compare(bound, CompareOperator::Lt, n);
  }
  // n >= bound
  Answer at_least(Wide bound, Nullability n) const {
    if (bound <= kMin<T>) return every_row(true);
    if (bound >= kEnd<T>) return every_row(false);
    return compare(bound, CompareOperator::Gte, n);
  }
  // lo <= n < end
  Answer within(Wide lo, Wide end, Nullability lower, Nullability upper) const {
    lo = std::max(lo, kMin<T>);
    end = std::min(end, kEnd<T>);
    if (lo >= end) return every_row(false);
    if (lo == kMin<T> && end == kEnd<T>) return every_row(true);
    TN_ASSIGN_OR_RETURN(ArrayRef out, between_array(ALPArray::encoded(array), constant(lo, lower),
                                                     constant(end - 1, upper),
                                                     BetweenOptions{Strictness::NonStrict, Strictness::NonStrict}));
    return std::optional<ArrayRef>(std::move(out));
  }
};

template <class T>
Answer compare_typed(const ArrayRef& array, T c, CompareOperator op, Nullability other) {
  const Exponents exps = ALPArray::exponents(array);
  const Rewrite<T> rw{array, binary_result_nullability(array.dtype(), DType::primitive(ptype_of<T>, other))};
  const Wide p = first_reaching<T>(c, exps, false);
  const Wide q = first_reaching<T>(c, exps, true);
  switch (op) {
    case CompareOperator::Lt: return rw.below(p, other);
    case CompareOperator::Lte: return rw.below(q, other);
    case CompareOperator::Gt: return rw.at_least(q, other);
    case CompareOperator::Gte: return rw.at_least(p, other);
    case CompareOperator::Eq:
      if (q == p + 1) return rw.compare(p, CompareOperator::Eq, other);
      return rw.within(p, q, other, other);
    case CompareOperator::NotEq:
      if (p >= q) return rw.every_row(true);
      if (q == p + 1) return rw.compare(p, CompareOperator::NotEq, other);
      return std::optional<ArrayRef>();  // two runs: left to the decoded values
  }
  return std::optional<ArrayRef>();
}

template <class T>
Answer compare_array(const ArrayRef& array, const ArrayRef& other, CompareOperator op) {
  const std::optional<T> c = constant_value<T>(other);
  if (!c) return std::optional<ArrayRef>();
  return compare_typed<T>(array, *c, op, other.dtype().nullability());
}

template <class T>
Answer between_typed(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                     const BetweenOptions& options) {
  const std::optional<T> lo = constant_value<T>(lower);
  const std::optional<T> hi = constant_value<T>(upper);
  if (!lo || !hi) return std::optional<ArrayRef>();
  const Exponents exps = ALPArray::exponents(array);
  const Nullability result = array.dtype().nullability() | lower.dtype().nullability() | upper.dtype().nullability();
  const Rewrite<T> rw{array, result};
  // lower < x is n >= q(lower); lower <= x is n >= p(lower).
  const Wide first = first_reaching<T>(*lo, exps, options.lower_strict == Strictness::Strict);
  // x < upper is n < p(upper); x <= upper is n < q(upper).
  const Wide end = first_reaching<T>(*hi, exps, options.upper_strict == Strictness::NonStrict);
  return rw.within(first, end, lower.dtype().nullability(), upper.dtype().nullability());
}

bool has_patches(const ArrayRef& array) { return ALPArray::patches(array).has_value(); }

// The answer over the encoded rows, computed, with each patched row's bit
// replaced by `holds` of its exact value, so whatever integer the encoder
// left at a patched row never shows. The rows keep the encoded child's
// validity, which is the array's.
template <class T, class Holds>
Answer fix_up_patches(const ArrayRef& array, ArrayRef over_encoded, const Patches& patches, Holds holds,
                      ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef computed, execute_until_canonical(std::move(over_encoded), ctx));
  const std::optional<BoolArray> bools = BoolArray::from_array(computed);
  if (!bools) return TarnelError::other("ALP compare: the encoded comparison is not a boolean array");
  BitBufferMut bits = BitBufferMut::copy_from(bools->bit_buffer());
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, PrimitiveArray::execute(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, PrimitiveArray::execute(patches.values(), ctx));
  if (!indices.array().dtype().is_unsigned_int() || values.ptype() != ptype_of<T>) {
    return TarnelError::other("ALP compare: patches of another type");
  }
  const std::span<const T> exact = values.as_slice<T>();
  const uint64_t offset = patches.offset();
  TN_TRY(match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> at = indices.as_slice<I>();
    if (at.size() != exact.size()) return TarnelError::other("ALP compare: patch indices and values differ in length");
    for (size_t k = 0; k < at.size(); ++k) {
      const uint64_t index = static_cast<uint64_t>(at[k]);
      if (index < offset || index - offset >= array.len()) {
        return TarnelError::other(fmt::format("ALP compare: patch index {} outside the rows", index));
      }
      bits.set_to(index - offset, holds(total_order_key<T>(exact[k])));
    }
    return ok();
  }));
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits).freeze(), bools->validity()).into_array());
}

template <class T>
Answer compare_patched(const ArrayRef& array, const ArrayRef& other, CompareOperator op, const Patches& patches,
                       ExecutionCtx& ctx) {
  const std::optional<T> c = constant_value<T>(other);
  if (!c) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> over_encoded, compare_typed<T>(array, *c, op, other.dtype().nullability()));
  if (!over_encoded) return over_encoded;
  const auto ck = total_order_key<T>(*c);
  return fix_up_patches<T>(array, std::move(*over_encoded), patches,
                           [&](auto key) { return compare_holds(op, key < ck ? -1 : (key > ck ? 1 : 0)); }, ctx);
}

template <class T>
Answer between_patched(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                       const BetweenOptions& options, const Patches& patches, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> over_encoded, between_typed<T>(array, lower, upper, options));
  if (!over_encoded) return over_encoded;
  // between_typed answered, so both bounds are present constants of type T.
  const auto lo = total_order_key<T>(*constant_value<T>(lower));
  const auto hi = total_order_key<T>(*constant_value<T>(upper));
  const bool lower_strict = options.lower_strict == Strictness::Strict;
  const bool upper_strict = options.upper_strict == Strictness::Strict;
  return fix_up_patches<T>(array, std::move(*over_encoded), patches, [&](auto key) {
    return (lower_strict ? lo < key : lo <= key) && (upper_strict ? key < hi : key <= hi);
  }, ctx);
}

}  // namespace

Answer alp_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
  if (!array.is<ALP>() || array.dtype().is_nullable() != ALPArray::encoded(array).dtype().is_nullable()) {
    return std::optional<ArrayRef>();
  }
  const std::optional<Patches> patches = ALPArray::patches(array);
  switch (array.dtype().as_ptype()) {
    case PType::F32:
      return patches ? compare_patched<float>(array, other, op, *patches, ctx) : compare_array<float>(array, other, op);
    case PType::F64:
      return patches ? compare_patched<double>(array, other, op, *patches, ctx) : compare_array<double>(array, other, op);
    default: return std::optional<ArrayRef>();
  }
}

Answer alp_between(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                   const BetweenOptions& options) {
  if (!array.is<ALP>() || has_patches(array)) return std::optional<ArrayRef>();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return between_typed<float>(array, lower, upper, options);
    case PType::F64: return between_typed<double>(array, lower, upper, options);
    default: return std::optional<ArrayRef>();
  }
}

Answer alp_between_patched(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                           const BetweenOptions& options, ExecutionCtx& ctx) {
  if (!array.is<ALP>() || array.dtype().is_nullable() != ALPArray::encoded(array).dtype().is_nullable()) {
    return std::optional<ArrayRef>();
  }
  const std::optional<Patches> patches = ALPArray::patches(array);
  if (!patches) return alp_between(array, lower, upper, options);
  switch (array.dtype().as_ptype()) {
    case PType::F32: return between_patched<float>(array, lower, upper, options, *patches, ctx);
    case PType::F64: return between_patched<double>(array, lower, upper, options, *patches, ctx);
    default: return std::optional<ArrayRef>();
  }
}

}  // namespace tarnel::alp
