#pragma once
// Decimal arrays: the unscaled values of a decimal type in one buffer of
// signed integers of a storage width (8 to 256 bits), plus a validity child
// in slot 0. The storage width is independent of the precision: builders pick
// the narrowest width for the precision, narrowing may pick a narrower one.

#include <optional>
#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/single_buffer.hpp"
#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

// The alignment a values buffer needs: the native integer's, 16 for i256.
constexpr uint64_t decimal_required_alignment(DecimalType type) {
  return decimal_type_byte_width(type) < 16 ? decimal_type_byte_width(type) : 16;
}

// A stored integer in another storage width: widening always succeeds,
// narrowing only when the value lies in the target's range.
template <DecimalNative To, DecimalNative From>
constexpr std::optional<To> convert_decimal_native(From v) noexcept {
  if constexpr (std::is_same_v<To, From>) {
    return v;
  } else if constexpr (std::is_same_v<To, i256>) {
    return i256(v);
  } else if constexpr (std::is_same_v<From, i256>) {
    return v.template to<To>();
  } else if constexpr (sizeof(To) > sizeof(From)) {
    return static_cast<To>(v);
  } else {
    const To narrowed = static_cast<To>(v);  // modular, then checked by the round trip
    if (static_cast<From>(narrowed) != v) return std::nullopt;
    return narrowed;
  }
}

struct DecimalData {
  DecimalDType decimal_dtype;
  BufferHandle values;
  DecimalType values_type;

  // Checks that `values` holds whole values of `values_type` at an alignment
  // its typed access accepts; the bytes themselves are not read.
  static TarnelResult<DecimalData> try_new(BufferHandle values, DecimalType values_type, DecimalDType decimal_dtype);

  // Whole values in the buffer.
  uint64_t len() const;

  void fmt_debug(DebugWriter& w) const;
};

class DecimalBuilder;
class Patches;

struct Decimal {
  using Data = DecimalData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::decimal::vtable::Decimal";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static size_t nbuffers(const Data&) { return 1; }
  static BufferHandle buffer(const Data& data, size_t index) {
    return single_buffer_at("DecimalArray", data.values, index);
  }
  static std::optional<std::string> buffer_name(const Data&, size_t index) {
    return single_buffer_name("values", index);
  }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // Slice parents fold into a slice over the same values (compute/slice.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

namespace decimal_detail {
[[noreturn]] void stop_type_mismatch(DecimalType requested, DecimalType actual);
[[noreturn]] void stop_not_host();
[[noreturn]] void stop_not_decimal();
ArrayRef assemble(DecimalData data, uint64_t len, const Validity& validity);
ArrayRef assemble_checked(DecimalData data, uint64_t len, const Validity& validity);
}  // namespace decimal_detail

// Constructors and accessors of decimal arrays. Constructors return the
// array's handle; the typed views read the values of a record.
class DecimalArray {
 public:
  // ---- Construction ------------------------------------------------------------
  // Unchecked: the caller vouches for the validity's length and the buffer.
  // The type is nullable unless the validity is NonNullable.
  template <DecimalNative T>
  static ArrayRef new_unchecked(Buffer<T> values, DecimalDType decimal_dtype, const Validity& validity) {
    const uint64_t len = values.len();
    DecimalData data{decimal_dtype, BufferHandle(std::move(values).into_byte_buffer()), decimal_type_of<T>};
    return decimal_detail::assemble(std::move(data), len, validity);
  }
  static ArrayRef new_unchecked_i8(Buffer<int8_t> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  static ArrayRef new_unchecked_i16(Buffer<int16_t> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  static ArrayRef new_unchecked_i32(Buffer<int32_t> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  static ArrayRef new_unchecked_i64(Buffer<int64_t> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  static ArrayRef new_unchecked_i128(Buffer<__int128> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  static ArrayRef new_unchecked_i256(Buffer<i256> v, DecimalDType d, const Validity& val) { return new_unchecked(std::move(v), d, val); }
  // Untyped bytes; a partial value at the end is not a row.
  static ArrayRef new_unchecked_from_byte_buffer(BufferHandle values, DecimalType values_type,
                                                 DecimalDType decimal_dtype, const Validity& validity);

  // Validating: a failed check stops with "DecimalArray construction failed"
  // (for values the program made itself; file data goes through the plug-in).
  template <DecimalNative T>
  static ArrayRef make(Buffer<T> values, DecimalDType decimal_dtype, const Validity& validity) {
    const uint64_t len = values.len();
    DecimalData data{decimal_dtype, BufferHandle(std::move(values).into_byte_buffer()), decimal_type_of<T>};
    return decimal_detail::assemble_checked(std::move(data), len, validity);
  }
  static ArrayRef new_i8(Buffer<int8_t> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }
  static ArrayRef new_i16(Buffer<int16_t> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }
  static ArrayRef new_i32(Buffer<int32_t> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }
  static ArrayRef new_i64(Buffer<int64_t> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }
  static ArrayRef new_i128(Buffer<__int128> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }
  static ArrayRef new_i256(Buffer<i256> v, DecimalDType d, const Validity& val) { return make(std::move(v), d, val); }

  // ---- Reading back --------------------------------------------------------------
  // The validity held in slot 0 (always a success for a decimal array).
  static TarnelResult<Validity> validity(const ArrayRef& array);
  struct Parts {
    Validity validity;
    BufferHandle values;
    DecimalDType decimal_dtype;
    DecimalType values_type;
  };
  static Parts into_parts(ArrayRef array);

  // The values as native integers of the record's width, sharing its bytes;
  // another width or a device buffer stops.
  template <DecimalNative T>
  static Buffer<T> buffer(const DecimalData& data) {
    if (data.values_type != decimal_type_of<T>) [[unlikely]]
      decimal_detail::stop_type_mismatch(decimal_type_of<T>, data.values_type);
    const ByteBuffer* host = data.values.as_host();
    if (host == nullptr) [[unlikely]]
      decimal_detail::stop_not_host();
    return Buffer<T>::from_bytes(ByteBuffer(*host).into_bytes());
  }
  static Buffer<int8_t> buffer_i8(const DecimalData& d) { return buffer<int8_t>(d); }
  static Buffer<int16_t> buffer_i16(const DecimalData& d) { return buffer<int16_t>(d); }
  static Buffer<int32_t> buffer_i32(const DecimalData& d) { return buffer<int32_t>(d); }
  static Buffer<int64_t> buffer_i64(const DecimalData& d) { return buffer<int64_t>(d); }
  static Buffer<__int128> buffer_i128(const DecimalData& d) { return buffer<__int128>(d); }
  static Buffer<i256> buffer_i256(const DecimalData& d) { return buffer<i256>(d); }

  // ---- Kernels (decimal_take.cpp, decimal_slice.cpp, decimal_mask.cpp) -----------
  // Rows at `indices` (integers; a null index still has to address a row).
  // An index outside the array is an OutOfBounds error.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& indices,
                                                    ExecutionCtx& ctx);
  // Rows [start, end) over the same bytes (copied only when the buffer's
  // alignment does not allow a cut at `start`).
  static TarnelResult<std::optional<ArrayRef>> slice(const ArrayRef& array, uint64_t start, uint64_t end);
  // The same values with every row whose `mask` value is false (or null) made null.
  static TarnelResult<ArrayRef> mask_validity(const ArrayRef& array, const ArrayRef& mask);

  // ---- Storage and patching (decimal_upcast.cpp, decimal_patch.cpp) -------------
  // The same decimals stored in the wider `target` (each value sign-extended;
  // precision, scale and validity kept); the array itself for its own
  // storage type; a narrower target is refused.
  static TarnelResult<ArrayRef> upcast_to(const ArrayRef& array, DecimalType target);
  // A new array with the patch values written at their rows (converted to
  // the array's storage type) and their validity; the input is not changed.
  // Positions outside the array, values outside the storage type and a
  // storage type narrower than the precision are errors.
  static TarnelResult<ArrayRef> patch(ArrayRef array, const Patches& patches, ExecutionCtx& ctx);
};

// Every value converted to the narrower width To, in order, at To's
// alignment; a value outside To's range stops ("decimal conversion failure").
template <DecimalNative To, DecimalNative From>
Buffer<To> narrow_decimal_values(Buffer<From> values) {
  static_assert(sizeof(To) < sizeof(From), "narrowing only");
  BufferMut<To> out = BufferMut<To>::with_capacity_aligned(values.len(), Alignment::of<To>());
  for (const From& v : values) {
    const std::optional<To> converted = convert_decimal_native<To>(v);
    if (!converted) [[unlikely]]
      tarnel_panic(TarnelError::assertion_failed("decimal conversion failure"));
    out.push(*converted);
  }
  return std::move(out).freeze();
}

// The array in the narrowest storage width that holds every stored value
// (null rows included); the array itself when no narrower width does.
ArrayRef narrow_decimal_storage(ArrayRef array);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Decimal>::table;
