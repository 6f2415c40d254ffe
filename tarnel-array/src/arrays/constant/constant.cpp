/*
 * Implements an array that holds a single scalar and a row count in place of its rows. Constant
 * answers the array core's requests, such as validity, a row's value, hashing and execution, from
 * that scalar, while ConstantArray builds, recognises and deserializes such arrays. For storage
 * the scalar's value is encoded as buffer 0, and deserialize decodes it again with a dtype and
 * length supplied by its caller. Execution hands over to canonicalize, which writes the rows out.
 */
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

void ConstantData::fmt_debug(DebugWriter& w) const { w.record("ConstantData").field("scalar", scalar).finish(); }

Id Constant::id() {
  static constinit IdCell cell{"tarnel.constant"};
  return Id::intern_static(cell);
}

// The scalar carries its own dtype beside the array's, and the two must stay equal because later
// code reads either one.
TarnelResult<void> Constant::validate(const Data& data, const DType& dtype, uint64_t, std::span<const ArrayRef>) {
  if (!(data.scalar.dtype() == dtype)) return TarnelError::other("ConstantArray scalar dtype does not match outer dtype");
  return ok();
}

// All rows share the scalar's null state, so validity needs no bitmap.
TarnelResult<Validity> Constant::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return data.scalar.is_null() ? Validity::all_invalid() : Validity::all_valid();
}

// The row index is ignored and not checked against the length here.
TarnelResult<Scalar> Constant::scalar_at(const Data& data, const ArrayRef&, uint64_t, ExecutionCtx&) {
  return data.scalar;
}

// A constant has no child slots, so any index is out of bounds.
std::string Constant::slot_name(const Data&, size_t slot) {
  tarnel_panic(TarnelError::other(fmt::format("ConstantArray slot_name index {} out of bounds", slot)));
}

BufferHandle Constant::buffer(const Data& data, size_t index) { return BufferHandle(ConstantArray::buffer(data, index)); }

std::optional<std::string> Constant::buffer_name(const Data&, size_t index) {
  if (std::optional<std::string_view> name = ConstantArray::buffer_name(index)) return std::string(*name);
  return std::nullopt;
}

// The buffer is produced from the scalar on request and not held by the array, so there is nothing
// to replace.
TarnelResult<ConstantData> Constant::with_buffers(const Data&, const ArrayRef& array, std::vector<BufferHandle>) {
  return TarnelError::other(
      fmt::format("Array {} does not support in-memory buffer replacement", array.encoding_id().as_str()));
}

void Constant::fmt_metadata(const Data& data, std::string& out) {
  out += "scalar: ";
  data.scalar.fmt_display(out);
}

// The scalar's own hash and equality, which look past nullability: the
// encoding data of constants of i32 and i32? holding one value are equal.
// The array's dtype and length are compared by the array core around this.
void Constant::hash(const Data& data, Hasher& h, EqPrecision) { data.scalar.hash(h); }

bool Constant::eq(const Data& a, const Data& b, EqPrecision) { return a.scalar == b.scalar; }

// One step is enough: the canonical array is returned as finished.
TarnelResult<ExecutionStep> Constant::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, ConstantArray::canonicalize(array, ctx));
  return ExecutionStep::finished(std::move(canonical));
}

// ---- ConstantArray --------------------------------------------------------------

ArrayRef ConstantArray::make(Scalar scalar, uint64_t len) {
  // The dtype is copied out before the scalar is moved into the array's data.
  DType dtype = scalar.dtype();
  return tarnel::into_array(ArrayParts<Constant>{ConstantData{std::move(scalar)}, std::move(dtype), len, {}, std::nullopt});
}

ArrayRef ConstantArray::new_bool(bool value, uint64_t len) { return make(Scalar::from_bool(value), len); }
ArrayRef ConstantArray::new_u64(uint64_t value, uint64_t len) { return make(Scalar::from_u64(value), len); }
ArrayRef ConstantArray::new_u8(uint8_t value, uint64_t len) { return make(Scalar::from_u8(value), len); }

TarnelResult<ArrayRef> ConstantArray::try_into_array(ArrayParts<Constant> parts) {
  return try_from_parts(std::move(parts));
}

std::optional<ConstantArray> ConstantArray::from_array(ArrayRef array) {
  if (!array.is<Constant>()) return std::nullopt;
  return ConstantArray(std::move(array));
}

TarnelResult<ArrayParts<Constant>> ConstantArray::deserialize(const DType& dtype, uint64_t len,
                                                              std::span<const BufferHandle> buffers,
                                                              const TarnelSession& session) {
  // The count is checked before buffers[0] is read.
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, buffers[0].try_to_host());
  // The dtype guides the decoding, and an absent value stands for a null scalar.
  TN_ASSIGN_OR_RETURN(std::optional<ScalarValue> value,
                      scalar_value_from_proto_bytes(bytes.as_slice(), dtype, session));
  TN_ASSIGN_OR_RETURN(Scalar scalar, Scalar::try_new(dtype, std::move(value)));
  return ArrayParts<Constant>{ConstantData{std::move(scalar)}, dtype, len, {}, std::nullopt};
}

// Encodes the scalar afresh on each call. An index other than 0 panics, whereas buffer_name
// answers it with an empty optional.
ByteBuffer ConstantArray::buffer(const ConstantData& data, size_t index) {
  if (index != 0) tarnel_panic(TarnelError::other(fmt::format("ConstantArray buffer index {} out of bounds", index)));
  const auto message = scalar_value_option_to_proto(data.scalar.value());
  return ByteBuffer::from_vec(proto::encode_to_vec(message));
}

std::optional<std::string_view> ConstantArray::buffer_name(size_t index) {
  if (index == 0) return "scalar";
  return std::nullopt;
}

// Looks at the encoding alone: an array of equal rows in another encoding gives an empty optional,
// and nothing is executed to find out.
std::optional<Scalar> as_constant(const ArrayRef& array) {
  if (const ConstantData* data = array.data_if<Constant>()) return data->scalar;
  return std::nullopt;
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Constant>;

}  // namespace tarnel
