#pragma once
// Zig-zag arrays: a signed integer column stored as one child column
// (slot 0, "encoded") of the unsigned integers of the same width, each the
// zig-zag image of its value: 0, -1, 1, -2, 2, ... become 0, 1, 2, 3, 4, ...
// The array's type is always derived from the child's (u8 -> i8, ...,
// u64 -> i64, with the child's nullability); its nulls are the child's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <tarnel/array/array/adapter.hpp>

namespace tarnel {
class PrimitiveArray;
}  // namespace tarnel

namespace tarnel::zigzag {

// The mapping on one value, wrapping in its width.
template <class S>
constexpr std::make_unsigned_t<S> encode_value(S x) noexcept {
  using U = std::make_unsigned_t<S>;
  return static_cast<U>(static_cast<U>(x) << 1) ^ static_cast<U>(x >> (sizeof(S) * 8 - 1));
}
template <class U>
constexpr std::make_signed_t<U> decode_value(U u) noexcept {
  return static_cast<std::make_signed_t<U>>(static_cast<U>(u >> 1) ^ static_cast<U>(U{0} - (u & U{1})));
}

struct ZigZagData {
  // ZigZagData
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct ZigZag {
  using Data = ZigZagData;
  static constexpr std::string_view type_name = "tarnel_zigzag::ZigZag";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One value of the child, decoded.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "encoded".
  static std::string slot_name(const Data& data, size_t slot);
  // Casts to signed types, filters, masks and slices moved onto the child (zigzag_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // The child decoded in one step (zigzag_encode.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class ZigZagArray {
 public:
  static Id id() { return ZigZag::id(); }

  // Over an unsigned integer child; its type and length give the array's.
  static TarnelResult<ArrayRef> try_new(ArrayRef encoded);
  // The signed type of the child's width, with its nullability.
  static TarnelResult<DType> dtype_from_encoded(const DType& encoded);
  // u8, u16, u32 or u64 of either nullability ("unsigned int").
  static TarnelResult<void> check_encoded_dtype(const DType& encoded);

  static std::optional<ZigZagArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  // An absent slot stops ("ZigZagArray encoded slot").
  const ArrayRef& encoded() const;

 private:
  explicit ZigZagArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// ---- zigzag_encode.cpp ----------------------------------------------------------------
// A signed primitive column as a zig-zag array over a primitive child ("ZigZag
// can only encode signed integers, got {ptype}" otherwise); the input is not changed.
TarnelResult<ArrayRef> zigzag_encode(const PrimitiveArray& array);
// The signed values of an unsigned primitive column, in place when nobody
// else holds its bytes; any other type is a programming error.
ArrayRef zigzag_decode(PrimitiveArray encoded);

// ---- zigzag_take.cpp ------------------------------------------------------------------
// The rows at `codes`, still zig-zag encoded.
TarnelResult<ArrayRef> zigzag_take(const ArrayRef& array, const ArrayRef& codes);

}  // namespace tarnel::zigzag

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::zigzag::ZigZag>::table;
