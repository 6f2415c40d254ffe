#pragma once
// Primitive arrays: one values buffer of a primitive type and a validity
// child in slot 0. Values are reached as native memory through the typed
// accessors, which never convert: the element type must be exactly the
// array's primitive type.

#include <cstring>
#include <optional>
#include <span>
#include <variant>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/single_buffer.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

class Patches;

// Buffer handles compared the way array equality asks: by content (Value)
// or by address and length (Identity); host and device never compare equal.
bool array_eq(const BufferHandle& a, const BufferHandle& b, EqPrecision precision);
void hash_buffer_handle(const BufferHandle& handle, Hasher& h, EqPrecision precision);

struct PrimitiveData {
  BufferHandle buffer;
  PType ptype = PType::U8;

  // Typed values and a validity whose array form (if any) has as many rows;
  // a mismatch stops with "PrimitiveArray construction failed".
  template <NativePType T>
  static PrimitiveData make(Buffer<T> values, const Validity& validity);
  // The bytes as values of `ptype`: 2-, 4- and 8-byte types need an aligned
  // start and a whole number of values (stops otherwise).
  static PrimitiveData from_byte_buffer(ByteBuffer bytes, PType ptype, const Validity& validity);
  // `n` rows from the values of the valid rows only, laid back to back; null
  // rows become zero bytes. The values come from decoders of file data, so
  // values that do not fit the rows are an error: fewer values than valid
  // rows, a validity that is not of `n` rows, or (all rows valid) other than
  // `n` values. Extra values after the last valid row are ignored.
  static TarnelResult<PrimitiveData> from_valid_values(ByteBuffer values, PType ptype, const Validity& validity,
                                                       uint64_t n, ExecutionCtx& ctx);

  // Whole elements in the buffer (a partial one at the end is not counted).
  uint64_t len() const;

  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Primitive {
  using Data = PrimitiveData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::primitive::vtable::Primitive";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static size_t nbuffers(const Data&) { return 1; }
  static BufferHandle buffer(const Data& data, size_t index) {
    return single_buffer_at("PrimitiveArray", data.buffer, index);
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
  // Masks and slices over the same values buffer (primitive_slice.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

namespace primitive_detail {
[[noreturn]] void stop_type_mismatch(std::string_view what, PType requested, PType actual);
[[noreturn]] void stop_not_host();
[[noreturn]] void stop_not_primitive();
[[noreturn]] void stop_validity_len(uint64_t buffer_len, uint64_t validity_len);
}  // namespace primitive_detail

// A typed handle over a primitive array.
class PrimitiveArray {
 public:
  // ---- Construction (no values are copied) -----------------------------------
  // The array's type is nullable unless the validity is NonNullable.
  template <NativePType T>
  static PrimitiveArray from_buffer(Buffer<T> values, Validity validity) {
    const uint64_t len = values.len();
    PrimitiveData data = PrimitiveData::make(std::move(values), validity);
    return assemble(std::move(data), len, validity);
  }
  template <NativePType T>
  static PrimitiveArray from_buffer_mut(BufferMut<T> values, Validity validity) {
    return from_buffer(std::move(values).freeze(), std::move(validity));
  }
  static PrimitiveArray from_buffer_mut_non_nullable_u64(BufferMut<uint64_t> values) {
    return from_buffer_mut(std::move(values), Validity::non_nullable());
  }
  // Copies the values (tests and small constants).
  template <NativePType T>
  static PrimitiveArray from_values(std::span<const T> values, Validity validity) {
    return from_buffer(Buffer<T>::copy_from(values), std::move(validity));
  }
  template <NativePType T>
  static PrimitiveArray from_values(std::initializer_list<T> values, Validity validity) {
    return from_values(std::span<const T>(values.begin(), values.size()), std::move(validity));
  }
  // Untyped storage with a primitive type chosen at run time.
  static PrimitiveArray from_byte_buffer(ByteBuffer bytes, PType ptype, Validity validity);
  // Validated: a validity of another length stops with "PrimitiveData is always valid".
  static PrimitiveArray from_buffer_handle(BufferHandle buffer, PType ptype, Validity validity);
  // Not validated: the caller guarantees the validity's length.
  static PrimitiveArray new_from_buffer_handle(BufferHandle buffer, PType ptype, Validity validity);
  static TarnelResult<PrimitiveArray> from_valid_values(ByteBuffer values, PType ptype, Validity validity, uint64_t n,
                                                        ExecutionCtx& ctx);

  // The handle viewed as a primitive array, if it is one.
  static std::optional<PrimitiveArray> from_array(ArrayRef array);
  // `to_primitive` (canonical.hpp): the same handle when it is one, else executed.
  static TarnelResult<PrimitiveArray> execute(ArrayRef array, ExecutionCtx& ctx);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const PrimitiveData& data() const { return array_.data<Primitive>(); }
  const BufferHandle& buffer() const { return data().buffer; }
  uint64_t len() const { return array_.len(); }
  // The type's primitive type (a stop when the dtype is not primitive).
  PType ptype() const;
  Validity validity() const;

  struct Parts {
    PType ptype;
    BufferHandle buffer;
    Validity validity;
  };
  Parts into_parts() &&;
  PrimitiveData into_data() &&;

  // The same bits read as another primitive type of the same width.
  PrimitiveArray reinterpret_cast_(PType target) const;

  // The same integers in the narrowest type that holds their range (signed
  // only when a value is negative; minimize_width.cpp). Floats, ranges that
  // need 64 bits and extremes outside i64 come back unchanged; an array
  // without valid values becomes zeros of u8 with its validity.
  TarnelResult<PrimitiveArray> minimize_width(ExecutionCtx& ctx) const;

  // Rows at `indices` (take_kernel.cpp): a null index gives a null row, a
  // negative or out-of-range index is an error; all-null indices give a null constant.
  TarnelResult<ArrayRef> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // The same values buffer, null where `mask` (a boolean array) is false
  // (primitive_slice.cpp): what a mask parent folds into.
  static TarnelResult<ArrayRef> mask_rule(const ArrayRef& array, const ArrayRef& mask);
  // The patch values written at their positions (index - offset), in place
  // when nobody else holds the storage (patch.cpp). A position past the end
  // is an error and nothing is written; the statistics start empty.
  TarnelResult<PrimitiveArray> patch(const Patches& patches, ExecutionCtx& ctx) &&;

  // ---- Typed access --------------------------------------------------------------
  template <NativePType T>
  static std::span<const T> as_slice(const PrimitiveData& data) {
    if (data.ptype != ptype_of<T>) [[unlikely]]
      primitive_detail::stop_type_mismatch("slice", ptype_of<T>, data.ptype);
    const ByteBuffer* host = data.buffer.as_host();
    if (host == nullptr) [[unlikely]]
      primitive_detail::stop_not_host();
    return {reinterpret_cast<const T*>(host->data()), host->len() / sizeof(T)};
  }
  template <NativePType T>
  std::span<const T> as_slice() const {
    return as_slice<T>(data());
  }
  // Shares host storage; device storage is copied at 256.
  template <NativePType T>
  Buffer<T> typed_buffer() const {
    const PrimitiveData& d = data();
    if (d.ptype != ptype_of<T>) [[unlikely]]
      primitive_detail::stop_type_mismatch("buffer", ptype_of<T>, d.ptype);
    return Buffer<T>::from_bytes(d.buffer.to_host().into_bytes());
  }
  template <NativePType T>
  Buffer<T> into_buffer() && {
    PrimitiveData d = std::move(*this).into_data();
    if (d.ptype != ptype_of<T>) [[unlikely]]
      primitive_detail::stop_type_mismatch("buffer", ptype_of<T>, d.ptype);
    return Buffer<T>::from_bytes(std::move(d.buffer).into_host().into_bytes());
  }
  // The storage itself when nobody else holds it, else the shared buffer back.
  template <NativePType T>
  std::variant<BufferMut<T>, Buffer<T>> try_into_buffer_mut() && {
    PrimitiveData d = std::move(*this).into_data();
    if (d.ptype != ptype_of<T>) [[unlikely]]
      primitive_detail::stop_type_mismatch("buffer_mut", ptype_of<T>, d.ptype);
    Buffer<T> values = Buffer<T>::from_bytes(std::move(d.buffer).into_host().into_bytes());
    if (std::optional<BufferMut<T>> owned = std::move(values).try_into_mut()) return std::move(*owned);
    return values;  // NOLINT(bugprone-use-after-move): a refused try_into_mut leaves it as it was
  }
  // Reuses unshared storage, copies shared storage.
  template <NativePType T>
  BufferMut<T> into_buffer_mut() && {
    auto either = std::move(*this).try_into_buffer_mut<T>();
    if (auto* owned = std::get_if<BufferMut<T>>(&either)) return std::move(*owned);
    return BufferMut<T>::copy_from_aligned(std::get<Buffer<T>>(either), Alignment::of<T>());
  }

 private:
  explicit PrimitiveArray(ArrayRef array) : array_(std::move(array)) {}
  static PrimitiveArray assemble(PrimitiveData data, uint64_t len, const Validity& validity);
  ArrayRef array_;
};

template <NativePType T>
PrimitiveData PrimitiveData::make(Buffer<T> values, const Validity& validity) {
  if (validity.is_array() && validity.array().len() != values.len()) [[unlikely]]
    primitive_detail::stop_validity_len(values.len(), validity.array().len());
  return PrimitiveData{BufferHandle(std::move(values).into_byte_buffer()), ptype_of<T>};
}

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Primitive>::table;
