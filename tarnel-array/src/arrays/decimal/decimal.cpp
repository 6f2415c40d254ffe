// The decimal encoding: its data record, the assembly of arrays, the
// accessors and the answers of its table of operations.
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include <bit>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/decimal_builder.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// A device buffer is only brought into alignment when it is copied.
uint64_t alignment_bytes(const BufferHandle& values) {
  // A host buffer answers with its own alignment; any other gets the alignment of a host copy, so
  // `DecimalData::try_new` judges it by what it will have once copied.
  if (const ByteBuffer* host = values.as_host()) return host->alignment().bytes();
  return BufferHandle::HOST_COPY_ALIGNMENT;
}

}  // namespace

namespace decimal_detail {

// Stops instead of returning an error: viewing the bytes at another width would yield wrong values
// and a wrong row count.
void stop_type_mismatch(DecimalType requested, DecimalType actual) {
  tarnel_panic(TarnelError::other(fmt::format("Cannot extract Buffer<{}> for DecimalArray with values_type {}",
                                              decimal_type_name(requested), decimal_type_name(actual))));
}

void stop_not_host() { tarnel_panic(TarnelError::assertion_failed("expected host buffer")); }

void stop_not_decimal() { TN_UNREACHABLE("DecimalArrayExt requires a decimal dtype"); }

// The unchecked route: neither the buffer's size and alignment nor `len` is tested, so the caller
// must already know that they agree. The dtype joins the record's precision and scale with the
// nullability of the validity, which goes into the single slot.
ArrayRef assemble(DecimalData data, uint64_t len, const Validity& validity) {
  DType dtype = DType::decimal(data.decimal_dtype, validity.nullability());
  ArraySlots slots{validity.to_slot(len)};
  return into_array(ArrayParts<Decimal>{std::move(data), std::move(dtype), len, std::move(slots), std::nullopt});
}

// The checked route tests twice: `try_new` for the buffer's size and alignment, then
// `try_from_parts` for the assembled array. A failure of either ends in
// `tarnel_expect_err_failed`, so callers get no error to handle.
ArrayRef assemble_checked(DecimalData data, uint64_t len, const Validity& validity) {
  TarnelResult<DecimalData> checked =
      DecimalData::try_new(std::move(data.values), data.values_type, data.decimal_dtype);
  if (!checked) tarnel_expect_err_failed("DecimalArray construction failed", std::move(checked).take_error());
  DType dtype = DType::decimal(checked->decimal_dtype, validity.nullability());
  ArraySlots slots{validity.to_slot(len)};
  TarnelResult<ArrayRef> array =
      try_from_parts(ArrayParts<Decimal>{std::move(*checked), std::move(dtype), len, std::move(slots), std::nullopt});
  if (!array) tarnel_expect_err_failed("DecimalArray construction failed", std::move(array).take_error());
  return std::move(array).value();
}

}  // namespace decimal_detail

// ---- Data record ---------------------------------------------------------------------

TarnelResult<DecimalData> DecimalData::try_new(BufferHandle values, DecimalType values_type,
                                               DecimalDType decimal_dtype) {
  const uint64_t width = decimal_type_byte_width(values_type);
  const uint64_t size = values.len();
  // The buffer must hold whole elements: 40 bytes of i128 leave 40 % 16 = 8 bytes over and are
  // refused. `len` relies on this, as its shift would silently drop the remainder.
  if (size % width != 0) {
    return TarnelError::invalid_argument(
        fmt::format("decimal buffer size {} is not divisible by element width {}", size, width));
  }
  const uint64_t alignment = alignment_bytes(values);
  // A stricter alignment than required is accepted; a weaker one is refused, because the typed
  // views read elements of the storage type directly.
  if (alignment < decimal_required_alignment(values_type)) {
    return TarnelError::invalid_argument(fmt::format("decimal buffer alignment Alignment({}) is invalid for values type {}",
                                                     alignment, decimal_type_name(values_type)));
  }
  return DecimalData{decimal_dtype, std::move(values), values_type};
}

uint64_t DecimalData::len() const {
  // Element widths are powers of two, so shifting by the trailing zeros divides by the width: 48
  // bytes of i128 give 48 >> 4 = 3 rows.
  return static_cast<uint64_t>(values.len()) >> std::countr_zero(decimal_type_byte_width(values_type));
}

void DecimalData::fmt_debug(DebugWriter& w) const {
  w.record("DecimalData")
      .field("decimal_dtype", decimal_dtype)
      .field("values", values)
      .field("values_type", values_type)
      .finish();
}

// ---- Traits ------------------------------------------------------------------------------

Id Decimal::id() {
  static constinit IdCell cell{"tarnel.decimal"};
  return Id::intern_static(cell);
}

TarnelResult<void> Decimal::validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots) {
  if (!dtype.is_decimal()) return TarnelError::other(fmt::format("Expected decimal dtype, got {}", dtype));
  // The row count follows from the buffer alone, so the length stored beside it has to agree: 48
  // bytes of i128 pass only with `len` 3.
  if (data.len() != len) {
    return TarnelError::invalid_argument(
        fmt::format("DecimalArray length {} does not match outer length {}", data.len(), len));
  }
  // Rebuilds with other slots come from generic code: a wrong count is refused, not trusted.
  if (slots.size() != 1) return TarnelError::other(fmt::format("DecimalArray expected 1 slot, found {}", slots.size()));
  // An empty slot means that no validity array is stored, and there is nothing to measure.
  if (const ArrayRef& validity = slots[0]) {
    const std::optional<Scalar> constant = as_constant(validity);
    const bool constant_bool = constant && constant->dtype().is_boolean() && constant->is_valid();
    // A valid boolean constant says the same for each row, so its length may differ. Other
    // validity arrays, a null constant included, must have exactly `len` rows.
    if (!constant_bool && validity.len() != len) {
      return TarnelError::invalid_argument(
          fmt::format("DecimalArray validity len {} does not match outer length {}", validity.len(), len));
    }
  }
  return ok();
}

TarnelResult<Validity> Decimal::validity(const Data&, const ArrayRef& array) { return DecimalArray::validity(array); }

TarnelResult<Scalar> Decimal::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  const Nullability nullability = array.dtype().nullability();
  // The storage type is known only at run time, so the lambda is instantiated for the storage
  // widths and the one matching `values_type` runs. The scalar carries the logical decimal dtype,
  // not the width.
  return match_each_decimal_type(data.values_type, [&]<class T>() -> TarnelResult<Scalar> {
    const Buffer<T> values = DecimalArray::buffer<T>(data);
    TN_ASSERT(index < values.len(), "index out of bounds");
    // A stored value beyond the precision (a damaged file) is an error, not a stop.
    TarnelResult<Scalar> scalar = Scalar::try_new(DType::decimal(data.decimal_dtype, nullability),
                                                  ScalarValue::decimal(DecimalValue(values[index])));
    if (!scalar) return std::move(scalar).take_error().with_context("unable to construct a decimal `Scalar`");
    return scalar;
  });
}

std::string Decimal::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"validity"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<DecimalData> Decimal::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  // The count is settled first, since `buffers[0]` is read right after. Storage type and decimal
  // dtype are kept from the old record; the row count is not compared here but in `validate`.
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  // The typed views trust the record's alignment, so a new buffer is checked like a rebuilt one.
  return DecimalData::try_new(std::move(buffers[0]), data.values_type, data.decimal_dtype);
}

namespace {

// The storage width as the metadata line writes it ("i64"); messages use the variant name.
std::string_view values_type_display(DecimalType type) {
  static constexpr std::string_view kNames[] = {"i8", "i16", "i32", "i64", "i128", "i256"};
  // Indexed by the enumerator's numeric value, so the names must stay in the order of
  // `DecimalType`.
  return kNames[static_cast<uint8_t>(type)];
}

}  // namespace

void Decimal::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("decimal_dtype: {}, values_type: {}", data.decimal_dtype.to_string(),
                     values_type_display(data.values_type));
}

// The storage width after the values; precision and scale play no part.
void Decimal::hash(const Data& data, Hasher& h, EqPrecision precision) {
  // The bytes alone do not tell the width: the same 16 bytes can be two i64 or one i128, so the
  // type is written as well.
  hash_buffer(data.values, h, precision);
  h.write_u8(static_cast<uint8_t>(data.values_type));
}

bool Decimal::eq(const Data& a, const Data& b, EqPrecision precision) {
  // Compares the same two parts that `hash` writes, which keeps equal records hashing alike; a
  // field added to one must be added to the other.
  return buffer_eq(a.values, b.values, precision) && a.values_type == b.values_type;
}

TarnelResult<void> Decimal::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx) {
  DecimalBuilder* decimal = builder_as<DecimalBuilder>(builder);
  // A builder of another type is reported as an error before anything is appended.
  if (decimal == nullptr) return TarnelError::other("append_to_builder for Decimal requires a DecimalBuilder");
  return decimal->extend_from_decimal(array, ctx);
}

// ---- Constructors and accessors -------------------------------------------------------------

ArrayRef DecimalArray::new_unchecked_from_byte_buffer(BufferHandle values, DecimalType values_type,
                                                      DecimalDType decimal_dtype, const Validity& validity) {
  DecimalData data{decimal_dtype, std::move(values), values_type};
  // Read before `data` is moved into `assemble`, which leaves the record without its buffer. The
  // length comes from the byte size, so the validity has to cover that many rows.
  const uint64_t len = data.len();
  return decimal_detail::assemble(std::move(data), len, validity);
}

TarnelResult<Validity> DecimalArray::validity(const ArrayRef& array) {
  TN_ASSERT(!array.slots().empty(), "index out of bounds: slot 0");
  if (!array.dtype().is_decimal()) decimal_detail::stop_not_decimal();
  // The slot holds at most an array, so the dtype's nullability is passed along to interpret it.
  return Validity::from_slot(array.slots()[0], array.dtype().nullability());
}

DecimalArray::Parts DecimalArray::into_parts(ArrayRef array) {
  // Derived while the array is still whole. The buffer handle is then copied out of a const
  // record, so the array keeps its own handle until it goes out of scope.
  Validity validity = tarnel_expect(DecimalArray::validity(array), "decimal validity");
  const DecimalData& data = array.data<Decimal>();
  return Parts{std::move(validity), data.values, array.dtype().as_decimal(), data.values_type};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Decimal>;

}  // namespace tarnel
