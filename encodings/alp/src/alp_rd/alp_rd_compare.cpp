// Comparisons and between of ALP-RD arrays with constants, answered from the
// left codes where they settle it.
//
// The float order (totalOrder) is the order of each value's key, the bits
// with the sign flipped for non-negative values and all bits flipped for
// negative ones. Over the values sharing one left part (which holds the
// sign) the key runs monotonically through one contiguous range, so a
// dictionary entry whose range holds none of the constants' keys answers
// every row of its code alike; only rows whose left part's range holds a
// constant (at most one or two entries) join their right part and compare
// the whole key. Patched rows take their left part from the patch.
#include <array>
#include <bit>

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

template <class T>
auto key_of(BitsOf<T> bits) {
  return total_order_key<T>(std::bit_cast<T>(bits));
}

// What the rows of one code answer: all false, all true, or each by its
// whole key.
enum class Settled : uint8_t { False = 0, True = 1, ByKey = 2, NoEntry = 3 };

// `holds(key)` over every row; `edges` are the constants' keys, the only
// places where the answer may change along the order.
template <class T, class Holds>
Answer answer_rows(const ArrayRef& array, std::span<const decltype(key_of<T>(0))> edges, Holds holds,
                   Nullability result, ExecutionCtx& ctx) {
  using U = BitsOf<T>;
  const ALPRDData& data = array.data<ALPRD>();
  const std::span<const uint16_t> dictionary = data.left_parts_dictionary.as_slice();
  if (dictionary.size() > kMaxDictSize) return TarnelError::other("ALP-RD dictionary of more than 8 entries");
  const unsigned shift = data.right_bit_width % (sizeof(U) * 8);
  const U low_mask = shift == 0 ? U{0} : static_cast<U>(~U{0} >> (sizeof(U) * 8 - shift));

  std::array<Settled, kMaxDictSize> settled;
  settled.fill(Settled::NoEntry);
  bool needs_right = false;
  for (size_t d = 0; d < dictionary.size(); ++d) {
    const U base = static_cast<U>(static_cast<U>(dictionary[d]) << shift);
    const auto a = key_of<T>(base);
    const auto b = key_of<T>(static_cast<U>(base | low_mask));
    const auto lo = std::min(a, b);
    const auto hi = std::max(a, b);
    bool inside = false;
    for (const auto e : edges) inside = inside || (lo <= e && e <= hi);
    settled[d] = inside ? Settled::ByKey : (holds(lo) ? Settled::True : Settled::False);
    needs_right = needs_right || inside;
  }
  const std::optional<Patches> patches = ALPRDArray::patches(array);
  needs_right = needs_right || patches.has_value();

  TN_ASSIGN_OR_RETURN(PrimitiveArray left, PrimitiveArray::execute(ALPRDArray::left_parts(array), ctx));
  std::optional<PrimitiveArray> right;
  if (needs_right) {
    TN_ASSIGN_OR_RETURN(right, PrimitiveArray::execute(ALPRDArray::right_parts(array), ctx));
    if (right->ptype() != ptype_of<U>) return TarnelError::other("ALP-RD right parts of another type");
  }
  const uint64_t len = array.len();
  if (left.len() != len || (right && right->len() != len)) {
    return TarnelError::other("ALP-RD parts of another length than the array");
  }
  const std::span<const U> rights = right ? right->as_slice<U>() : std::span<const U>();
  BitBufferMut bits = BitBufferMut::new_unset(len);
  bool stray_code = false;
  TN_TRY(match_each_unsigned_integer_ptype(left.ptype(), [&]<class C>() -> TarnelResult<void> {
    const std::span<const C> codes = left.as_slice<C>();
    const std::span<uint8_t> bytes = bits.as_mut_slice();
    const auto row_bit = [&](uint64_t i) -> bool {
      const uint64_t code = static_cast<uint64_t>(codes[i]);
      const Settled s = code < kMaxDictSize ? settled[code] : Settled::NoEntry;
      if (s == Settled::ByKey) {
        return holds(key_of<T>(static_cast<U>(static_cast<U>(static_cast<U>(dictionary[code]) << shift) | rights[i])));
      }
      stray_code = stray_code || s == Settled::NoEntry;
      return s == Settled::True;
    };
    for (uint64_t byte = 0; byte * 8 < len; ++byte) {
      uint8_t packed = 0;
      const uint64_t end = std::min<uint64_t>(8, len - byte * 8);
      for (uint64_t j = 0; j < end; ++j) packed |= static_cast<uint8_t>(row_bit(byte * 8 + j)) << j;
      bytes[byte] = packed;
    }
    return ok();
  }));

  // Patched rows may hold any code: their left part comes from the patch.
  std::vector<bool> patched;
  if (patches) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray indices, PrimitiveArray::execute(patches->indices(), ctx));
    TN_ASSIGN_OR_RETURN(PrimitiveArray values, PrimitiveArray::execute(patches->values(), ctx));
    if (!indices.array().dtype().is_unsigned_int() || values.ptype() != PType::U16 || indices.len() != values.len()) {
      return TarnelError::other("ALP-RD patches must be unsigned indices with u16 left parts");
    }
    const std::span<const uint16_t> parts = values.as_slice<uint16_t>();
    const uint64_t offset = patches->offset();
    if (stray_code) patched.assign(len, false);
    TN_TRY(match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
      const std::span<const I> at = indices.as_slice<I>();
      for (size_t k = 0; k < at.size(); ++k) {
        const uint64_t index = static_cast<uint64_t>(at[k]);
        if (index < offset || index - offset >= len) {
          return TarnelError::other(fmt::format("ALP-RD patch index {} outside the rows", index));
        }
        const uint64_t row = index - offset;
        const U whole = static_cast<U>(static_cast<U>(static_cast<U>(parts[k]) << shift) | (rights[row] & low_mask));
        bits.set_to(row, holds(key_of<T>(whole)));
        if (!patched.empty()) patched[row] = true;
      }
      return ok();
    }));
  }
  if (stray_code) {
    TN_TRY(match_each_unsigned_integer_ptype(left.ptype(), [&]<class C>() -> TarnelResult<void> {
      const std::span<const C> codes = left.as_slice<C>();
      for (uint64_t i = 0; i < len; ++i) {
        if ((patched.empty() || !patched[i]) && static_cast<uint64_t>(codes[i]) >= dictionary.size()) {
          return TarnelError::other(fmt::format("ALP-RD left code {} outside the dictionary of {}",
                                                static_cast<uint64_t>(codes[i]), dictionary.size()));
        }
      }
      return ok();
    }));
  }
  Validity validity = Validity::from_nullability(result);
  if (array.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(validity, left.array().validity());
  }
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits).freeze(), std::move(validity)).into_array());
}

// The constant's value when it is a present value of exactly the array's
// float type; none otherwise.
template <class T>
std::optional<T> constant_value(const ArrayRef& operand) {
  const std::optional<Scalar> constant = as_constant(operand);
  if (!constant || !constant->dtype().is_primitive() || constant->dtype().as_ptype() != ptype_of<T>) {
    return std::nullopt;
  }
  const std::optional<PValue> value = constant->as_primitive().pvalue();
  if (!value) return std::nullopt;
  return value->template get<T>();
}

template <class T>
Answer compare_typed(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
  const std::optional<T> c = constant_value<T>(other);
  if (!c) return std::optional<ArrayRef>();
  const auto ck = total_order_key<T>(*c);
  const std::array edges{ck};
  const Nullability result = array.dtype().nullability() | other.dtype().nullability();
  return answer_rows<T>(array, edges, [&](auto key) { return compare_holds(op, key < ck ? -1 : (key > ck ? 1 : 0)); },
                        result, ctx);
}

template <class T>
Answer between_typed(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                     const BetweenOptions& options, ExecutionCtx& ctx) {
  const std::optional<T> lo_value = constant_value<T>(lower);
  const std::optional<T> hi_value = constant_value<T>(upper);
  if (!lo_value || !hi_value) return std::optional<ArrayRef>();
  const auto lo = total_order_key<T>(*lo_value);
  const auto hi = total_order_key<T>(*hi_value);
  const std::array edges{lo, hi};
  const bool lower_strict = options.lower_strict == Strictness::Strict;
  const bool upper_strict = options.upper_strict == Strictness::Strict;
  const Nullability result = array.dtype().nullability() | lower.dtype().nullability() | upper.dtype().nullability();
  return answer_rows<T>(array, edges, [&](auto key) {
    return (lower_strict ? lo < key : lo <= key) && (upper_strict ? key < hi : key <= hi);
  }, result, ctx);
}

}  // namespace

Answer alp_rd_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
  if (!array.is<ALPRD>()) return std::optional<ArrayRef>();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return compare_typed<float>(array, other, op, ctx);
    case PType::F64: return compare_typed<double>(array, other, op, ctx);
    default: return std::optional<ArrayRef>();
  }
}

Answer alp_rd_between(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                      const BetweenOptions& options, ExecutionCtx& ctx) {
  if (!array.is<ALPRD>()) return std::optional<ArrayRef>();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return between_typed<float>(array, lower, upper, options, ctx);
    case PType::F64: return between_typed<double>(array, lower, upper, options, ctx);
    default: return std::optional<ArrayRef>();
  }
}

}  // namespace tarnel::alp
