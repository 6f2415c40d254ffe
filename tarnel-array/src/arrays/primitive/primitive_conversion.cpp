// Primitive arrays from untyped bytes and buffer handles, and the
// reinterpretation of values as another type of the same width.
#include <bit>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/bit_view.hpp"

namespace tarnel {

namespace {

uint64_t width_shift(PType ptype) { return static_cast<uint64_t>(std::countr_zero(ptype_byte_width(ptype))); }

// Typed reads of the values need a start that is a multiple of the width;
// storage that arrives without one is copied once, here.
BufferHandle aligned_to_width(BufferHandle buffer, PType ptype) {
  const Alignment width(ptype_byte_width(ptype));
  const ByteBuffer* host = buffer.as_host();
  if (host == nullptr || width.is_aligned(host->bytes().address())) return buffer;
  return BufferHandle(ByteBuffer(*host).aligned(width));
}

}  // namespace

PrimitiveData PrimitiveData::from_byte_buffer(ByteBuffer bytes, PType ptype, const Validity& validity) {
  return match_each_ptype(ptype, [&]<class T>() {
    return PrimitiveData::make(Buffer<T>::from_bytes(std::move(bytes).into_bytes()), validity);
  });
}

namespace {

// The k-th valid value to the k-th valid row, a value of the type's width
// at a time: a copy of a width known when compiled, not a call per value.
void spread_valid_values(const uint8_t* in, uint8_t* out, PType ptype, const BitBufferView& bits) {
  match_each_ptype(ptype, [&]<class T>() {
    uint64_t k = 0;
    for (const uint64_t p : bits.set_indices()) std::memcpy(out + p * sizeof(T), in + (k++) * sizeof(T), sizeof(T));
  });
}

}  // namespace

TarnelResult<PrimitiveData> PrimitiveData::from_valid_values(ByteBuffer values, PType ptype, const Validity& validity,
                                                             uint64_t n, ExecutionCtx& ctx) {
  const uint64_t w = ptype_byte_width(ptype);
  const Alignment width(w);
  // The row count comes from file data: its byte size must fit before anything is allocated.
  uint64_t row_bytes = 0;
  if (__builtin_mul_overflow(n, w, &row_bytes)) {
    return TarnelError::other(fmt::format("{} rows of {} exceed the addressable size", n, ptype));
  }
  ByteBuffer spread;
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      if (values.len() != row_bytes) {
        return TarnelError::other(fmt::format("Expected {} values of {} for {} valid rows, got {} bytes", n, ptype, n,
                                              values.len()));
      }
      spread = std::move(values).aligned(width);
      break;
    case Validity::Kind::AllInvalid:
      spread = ByteBuffer::zeroed_aligned(row_bytes, width);
      break;
    case Validity::Kind::Array: {
      if (validity.array().len() != n) {
        return TarnelError::other(
            fmt::format("Validity of {} rows cannot describe {} rows", validity.array().len(), n));
      }
      TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(validity.array(), ctx));
      const BitBufferView bits = bools.bit_view();
      const uint64_t valid = bits.true_count();
      if (static_cast<unsigned __int128>(valid) * w > values.len()) {
        return TarnelError::other(
            fmt::format("Expected {} values of {} for the valid rows, got {} bytes", valid, ptype, values.len()));
      }
      ByteBufferMut out = ByteBufferMut::zeroed_aligned(row_bytes, width);
      spread_valid_values(values.as_slice().data(), out.data(), ptype, bits);
      spread = std::move(out).freeze();
      break;
    }
  }
  return from_byte_buffer(std::move(spread), ptype, validity);
}

PrimitiveArray PrimitiveArray::from_byte_buffer(ByteBuffer bytes, PType ptype, Validity validity) {
  const uint64_t len = bytes.len() >> width_shift(ptype);
  PrimitiveData data = PrimitiveData::from_byte_buffer(std::move(bytes), ptype, validity);
  return assemble(std::move(data), len, validity);
}

PrimitiveArray PrimitiveArray::new_from_buffer_handle(BufferHandle buffer, PType ptype, Validity validity) {
  buffer = aligned_to_width(std::move(buffer), ptype);
  const uint64_t len = static_cast<uint64_t>(buffer.len()) >> width_shift(ptype);
  return assemble(PrimitiveData{std::move(buffer), ptype}, len, validity);
}

PrimitiveArray PrimitiveArray::from_buffer_handle(BufferHandle buffer, PType ptype, Validity validity) {
  buffer = aligned_to_width(std::move(buffer), ptype);
  const uint64_t len = static_cast<uint64_t>(buffer.len()) >> width_shift(ptype);
  ArraySlots slots{validity.to_slot(len)};
  ArrayParts<Primitive> parts{PrimitiveData{std::move(buffer), ptype}, DType::primitive(ptype, validity.nullability()),
                              len, std::move(slots), std::nullopt};
  return PrimitiveArray(tarnel_expect(try_from_parts(std::move(parts)), "PrimitiveData is always valid"));
}

TarnelResult<PrimitiveArray> PrimitiveArray::from_valid_values(ByteBuffer values, PType ptype, Validity validity,
                                                               uint64_t n, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveData data, PrimitiveData::from_valid_values(std::move(values), ptype, validity, n, ctx));
  // Through the validating constructor: the rows, the buffer and the validity must agree.
  ArraySlots slots{validity.to_slot(n)};
  TN_ASSIGN_OR_RETURN(ArrayRef array, try_from_parts(ArrayParts<Primitive>{
                                          std::move(data), DType::primitive(ptype, validity.nullability()), n,
                                          std::move(slots), std::nullopt}));
  return PrimitiveArray(std::move(array));
}

PrimitiveArray PrimitiveArray::reinterpret_cast_(PType target) const {
  const PType source = ptype();
  if (source == target) return *this;
  assert_eq(ptype_byte_width(source), ptype_byte_width(target),
            "can't reinterpret cast between integers of two different widths");
  return from_buffer_handle(buffer(), target, validity());
}

}  // namespace tarnel
