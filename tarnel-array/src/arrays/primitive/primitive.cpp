#include "tarnel/array/arrays/primitive/primitive.hpp"

#include <cstring>

namespace tarnel {

void PrimitiveData::fmt_debug(DebugWriter& w) const {
  w.record("PrimitiveData")
      .field("ptype", ptype)
      .field_with("buffer",
                  [&](DebugWriter& bw) {
                    if (const ByteBuffer* host = buffer.as_host()) {
                      bw.value(*host);
                    } else {
                      bw.unit("Device");
                    }
                  })
      .finish();
}

Id Primitive::id() {
  static constinit IdCell cell{"tarnel.primitive"};
  return Id::intern_static(cell);
}

TarnelResult<void> Primitive::validate(const Data& data, const DType& dtype, uint64_t len,
                                       std::span<const ArrayRef> slots) {
  if (!dtype.is_primitive() || dtype.as_ptype() != data.ptype) {
    return TarnelError::other(fmt::format("PrimitiveArray dtype {} does not match ptype {}", dtype, data.ptype));
  }
  const uint64_t width = ptype_byte_width(data.ptype);
  if (data.buffer.len() != len * width) {
    return TarnelError::other(fmt::format("PrimitiveArray buffer of {} bytes cannot hold {} values of {}",
                                          data.buffer.len(), len, data.ptype));
  }
  if (slots.size() != 1) return TarnelError::other(fmt::format("PrimitiveArray expected 1 slot, found {}", slots.size()));
  if (const ArrayRef& validity = slots[0]) {
    if (!dtype.is_nullable()) return TarnelError::other("PrimitiveArray of a non-nullable type has a validity child");
    if (validity.len() != len) {
      return TarnelError::other(
          fmt::format("PrimitiveArray validity len {} does not match outer length {}", validity.len(), len));
    }
  }
  return ok();
}

TarnelResult<Validity> Primitive::validity(const Data&, const ArrayRef& array) {
  if (const ArrayRef& v = array.slots()[0]) return Validity::from_array(v);
  return Validity::from_nullability(array.dtype().nullability());
}

TarnelResult<Scalar> Primitive::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  const ByteBuffer& bytes = data.buffer.expect_host();
  return match_each_ptype(data.ptype, [&]<class T>() {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return Scalar::primitive(value, array.dtype().nullability());
  });
}

std::string Primitive::slot_name(const Data&, size_t slot) { return slot == 0 ? "validity" : "slot" + std::to_string(slot); }

TarnelResult<PrimitiveData> Primitive::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  if (buffers.size() != 1) {
    return TarnelError::other(fmt::format("PrimitiveArray expects 1 buffer, got {}", buffers.size()));
  }
  return PrimitiveData{std::move(buffers[0]), data.ptype};
}

void Primitive::fmt_metadata(const Data& data, std::string& out) { out += ptype_name(data.ptype); }

void Primitive::hash(const Data& data, Hasher& h, EqPrecision precision) {
  h.write_u8(ptype_code(data.ptype));
  const ByteBuffer bytes = data.buffer.to_host();
  if (precision == EqPrecision::Identity) {
    h.write_u64(reinterpret_cast<uintptr_t>(bytes.data()));
    h.write_u64(bytes.len());
  } else {
    h.write_bytes(bytes.as_slice());
  }
}

bool Primitive::eq(const Data& a, const Data& b, EqPrecision precision) {
  if (a.ptype != b.ptype) return false;
  const ByteBuffer x = a.buffer.to_host(), y = b.buffer.to_host();
  if (precision == EqPrecision::Identity) return x.data() == y.data() && x.len() == y.len();
  return x.len() == y.len() && (x.len() == 0 || std::memcmp(x.data(), y.data(), x.len()) == 0);
}

PrimitiveArray PrimitiveArray::make(BufferHandle buffer, PType ptype, Validity validity) {
  const uint64_t len = buffer.len() / ptype_byte_width(ptype);
  ArraySlots slots(1);
  if (validity.is_array()) slots[0] = validity.array();
  // An all-invalid validity needs a constant child, which the constant encoding provides.
  TN_ASSERT(validity.kind() != Validity::Kind::AllInvalid, "AllInvalid validity is built through Validity::to_slots");
  ArrayParts<Primitive> parts{PrimitiveData{std::move(buffer), ptype}, DType::primitive(ptype, validity.nullability()),
                              len, std::move(slots), std::nullopt};
  return PrimitiveArray(tarnel_expect(try_from_parts(std::move(parts)), "PrimitiveArray construction failed"));
}

std::optional<PrimitiveArray> PrimitiveArray::from_array(ArrayRef array) {
  if (!array.is<Primitive>()) return std::nullopt;
  return PrimitiveArray(std::move(array));
}

}  // namespace tarnel
