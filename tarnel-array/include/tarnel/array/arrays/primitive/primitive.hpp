#pragma once
// Primitive arrays: one values buffer of a primitive type and an optional
// validity child (slot 0).

#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

struct PrimitiveData {
  BufferHandle buffer;
  PType ptype;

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
  static std::vector<BufferHandle> buffers(const Data& data) { return {data.buffer}; }
  static std::vector<std::string> buffer_names(const Data&) { return {"values"}; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
};

// A typed handle over a primitive array.
class PrimitiveArray {
 public:
  // Values and validity; the validity's nullability decides the type's.
  static PrimitiveArray make(BufferHandle buffer, PType ptype, Validity validity);
  template <NativePType T>
  static PrimitiveArray from_buffer(Buffer<T> values, Validity validity) {
    return make(BufferHandle(std::move(values).into_byte_buffer()), ptype_of<T>, std::move(validity));
  }
  template <NativePType T>
  static PrimitiveArray from_values(std::span<const T> values, Validity validity) {
    return from_buffer(Buffer<T>::copy_from(values), std::move(validity));
  }
  // The handle viewed as a primitive array, if it is one.
  static std::optional<PrimitiveArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  PType ptype() const { return data().ptype; }
  const BufferHandle& buffer() const { return data().buffer; }
  uint64_t len() const { return array_.len(); }

  // The values as T, which must be the array's primitive type.
  template <NativePType T>
  std::span<const T> as_slice() const {
    TN_ASSERT(ptype_of<T> == ptype(), "T::PTYPE == self.ptype()");
    const ByteBuffer& bytes = buffer().expect_host();
    if (bytes.is_empty()) return {};
    return {reinterpret_cast<const T*>(bytes.data()), static_cast<size_t>(len())};
  }

 private:
  explicit PrimitiveArray(ArrayRef array) : array_(std::move(array)) {}
  const PrimitiveData& data() const { return array_.data<Primitive>(); }
  ArrayRef array_;
};

}  // namespace tarnel
