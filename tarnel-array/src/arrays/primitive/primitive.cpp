// The primitive encoding: its data record, the assembly of arrays, the
// accessors and the answers of its table of operations.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"
#include "tarnel/array/buffer/handle_eq.hpp"

#include <bit>
#include <cstring>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

// ---- Buffer handle equality -------------------------------------------------------

// The names the encodings of the other families use for the buffer rules.
bool array_eq(const BufferHandle& a, const BufferHandle& b, EqPrecision precision) {
  return buffer_eq(a, b, precision);
}

void hash_buffer_handle(const BufferHandle& handle, Hasher& h, EqPrecision precision) {
  hash_buffer(handle, h, precision);
}

// ---- Stops of the typed accessors -------------------------------------------------------

namespace primitive_detail {

// The typed accessors end here when T is not the array's type: the panic names both types, and no
// value is reinterpreted.
void stop_type_mismatch(std::string_view what, PType requested, PType actual) {
  tarnel_panic(TarnelError::other(
      fmt::format("Attempted to get {} of type {} from array of type {}", what, ptype_name(requested), ptype_name(actual))));
}

void stop_not_host() { tarnel_expect_failed("as_slice must be called on host buffer"); }

void stop_not_primitive() { TN_UNREACHABLE("PrimitiveArrayExt requires a primitive dtype"); }

void stop_validity_len(uint64_t buffer_len, uint64_t validity_len) {
  tarnel_expect_err_failed("PrimitiveArray construction failed",
                           TarnelError::invalid_argument(fmt::format(
                               "Buffer and validity length mismatch: buffer={}, validity={}", buffer_len, validity_len)));
}

}  // namespace primitive_detail

// ---- Data record ---------------------------------------------------------------------------

uint64_t PrimitiveData::len() const {
  // The widths are powers of two, so a shift replaces the division: 40 bytes of i64 give 40 >> 3 =
  // 5 elements. Leftover bytes are not counted, so 42 bytes of i32 give 10.
  return static_cast<uint64_t>(buffer.len()) >> std::countr_zero(ptype_byte_width(ptype));
}

void PrimitiveData::fmt_debug(DebugWriter& w) const {
  w.record("PrimitiveData")
      .field("ptype", ptype)
      .field("buffer", buffer)
      .finish();
}

// ---- Traits ---------------------------------------------------------------------------------

Id Primitive::id() {
  // The cell is constant-initialized, so it is ready before any code runs, whatever the order in
  // which ids are first asked for.
  static constinit IdCell cell{"tarnel.primitive"};
  return Id::intern_static(cell);
}

// The order of the checks matters: the dtype must be known to be primitive before as_ptype is
// called, and the slot count must be right before slot 0 is read.
TarnelResult<void> Primitive::validate(const Data& data, const DType& dtype, uint64_t len,
                                       std::span<const ArrayRef> slots) {
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("Expected primitive dtype, got {}", dtype));
  // Typed reads trust the record's type, so it must be the dtype's.
  if (dtype.as_ptype() != data.ptype) {
    return TarnelError::other(fmt::format("PrimitiveArray ptype {} does not match dtype {}", data.ptype, dtype));
  }
  if (data.len() != len) {
    return TarnelError::other(fmt::format("PrimitiveArray length {} does not match outer length {}", data.len(), len));
  }
  if (slots.size() != 1) return TarnelError::other(fmt::format("PrimitiveArray expected 1 slot, found {}", slots.size()));
  // An empty slot is accepted and means that there is no validity array to measure.
  if (const ArrayRef& validity = slots[0]) {
    const std::optional<Scalar> constant = as_constant(validity);
    // A valid boolean constant says the same of every row, so its length is not held against the
    // array's. For 10 rows, a constant true of length 1 passes, while an ordinary boolean array of
    // length 1 is an error.
    const bool constant_bool = constant && constant->dtype().is_boolean() && constant->is_valid();
    if (!constant_bool && validity.len() != len) {
      return TarnelError::other(
          fmt::format("PrimitiveArray validity len {} does not match outer length {}", validity.len(), len));
    }
  }
  return ok();
}

TarnelResult<Validity> Primitive::validity(const Data&, const ArrayRef& array) {
  // The dtype decides alone here: for a non-nullable array the slot is not looked at.
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return PrimitiveArray::from_array(array)->validity();
}

// The validity slot is not consulted: for a null row this returns whatever value is stored there,
// marked with the dtype's nullability. Nulls have to be told apart through validity.
TarnelResult<Scalar> Primitive::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  const Nullability nullability = array.dtype().nullability();
  return match_each_ptype(data.ptype, [&]<class T>() {
    const std::span<const T> values = PrimitiveArray::as_slice<T>(data);
    TN_ASSERT(index < values.size(), "index out of bounds");
    return Scalar::primitive(values[index], nullability);
  });
}

std::string Primitive::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"validity"};
  return fixed_slot_name(kNames, slot);
}

// The element type is kept from the old record, so the new buffer must hold values of the same
// type. Its length is not compared here; that test belongs to validate.
TarnelResult<PrimitiveData> Primitive::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  return PrimitiveData{std::move(buffers[0]), data.ptype};
}

void Primitive::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("ptype: {}", data.ptype); }

// Only the values: a u32 and an i32 array over the same bytes are equal
// here (the logical types, compared by the caller, tell them apart).
void Primitive::hash(const Data& data, Hasher& h, EqPrecision precision) { hash_buffer(data.buffer, h, precision); }

// This must look at the same fields as hash, since records that compare equal have to hash alike.
// A type check added only to the hash would break that.
bool Primitive::eq(const Data& a, const Data& b, EqPrecision precision) {
  return buffer_eq(a.buffer, b.buffer, precision);
}

// ---- Array handle ----------------------------------------------------------------------------

PrimitiveArray PrimitiveArray::assemble(PrimitiveData data, uint64_t len, const Validity& validity) {
  // The type is copied out first because data is moved into the parts before the dtype is built
  // from it.
  const PType ptype = data.ptype;
  // The dtype's nullability and the slot both come from the same validity, so the two agree by
  // construction.
  ArraySlots slots{validity.to_slot(len)};
  return PrimitiveArray(tarnel::into_array(ArrayParts<Primitive>{std::move(data), DType::primitive(ptype, validity.nullability()),
                                                         len, std::move(slots), std::nullopt}));
}

// This only recognizes an array already in the primitive encoding and does no decoding. Code that
// dereferences the result at once relies on having established the encoding beforehand.
std::optional<PrimitiveArray> PrimitiveArray::from_array(ArrayRef array) {
  if (!array.is<Primitive>()) return std::nullopt;
  return PrimitiveArray(std::move(array));
}

// Unlike from_array, this also takes other encodings, by executing them to primitive form, and can
// therefore fail.
TarnelResult<PrimitiveArray> PrimitiveArray::execute(ArrayRef array, ExecutionCtx& ctx) {
  return to_primitive(std::move(array), ctx);
}

// The type is read from the dtype, not from the data record; validate requires the two to be
// equal.
PType PrimitiveArray::ptype() const {
  if (!array_.dtype().is_primitive()) primitive_detail::stop_not_primitive();
  return array_.dtype().as_ptype();
}

// An empty slot is allowed for nullable and non-nullable arrays alike, so the dtype's nullability
// is passed along with it.
Validity PrimitiveArray::validity() const {
  if (!array_.dtype().is_primitive()) primitive_detail::stop_not_primitive();
  return Validity::from_slot(array_.slots()[0], array_.dtype().nullability());
}

// Validity and type must be read before into_data, which leaves this handle without an array to
// read them from.
PrimitiveArray::Parts PrimitiveArray::into_parts() && {
  Validity v = validity();
  const PType p = ptype();
  PrimitiveData d = std::move(*this).into_data();
  return Parts{p, std::move(d.buffer), std::move(v)};
}

// The record is copied out and the handle's own reference is then dropped, so that this handle no
// longer keeps the buffer shared. If nobody else holds the array, the receiver can be the buffer's
// sole owner.
PrimitiveData PrimitiveArray::into_data() && {
  PrimitiveData d = VTableAdapter<Primitive>::data(array_);
  array_ = ArrayRef();
  return d;
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Primitive>;

}  // namespace tarnel
