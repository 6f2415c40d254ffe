/*
 * Defines the offset-based string and binary encoding: row i is the bytes between offsets i and i
 * + 1 of one shared buffer. The buffer is the only thing in `VarBinData`; the offsets sit in slot
 * 0 and the validity in slot 1 of the generic array. `VarBin` holds the operations the encoding's
 * table calls, and `VarBinArray` is the typed handle they go through. Checked construction runs
 * `VarBinArray::validate` first and then the unchecked path, while `VarBin::validate` looks only
 * at slots, length and dtype. Execution turns the array into its view form.
 */
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/buffer/buffer_string.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/utf8.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

using varbin_detail::match_offsets_ptype;
using varbin_detail::position;

namespace {

bool is_string_kind(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

void check_string_kind(const DType& dtype) {
  if (!is_string_kind(dtype)) [[unlikely]]
    TN_UNREACHABLE("VarBinArrayExt requires a utf8 or binary dtype");
}

// Without an `error_len` the value ends in the middle of a sequence: a row holding only the byte
// C3 is reported as incomplete from index 0. The inner index counts bytes within the row, the
// outer one is the row.
TarnelError utf8_row_error(const Utf8Error& e, uint64_t row) {
  const std::string detail =
      e.error_len ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *e.error_len, e.valid_up_to)
                  : fmt::format("incomplete utf-8 byte sequence from index {}", e.valid_up_to);
  return TarnelError::other(fmt::format("invalid utf-8: {} at index {}", detail, row));
}

// The content checks of a Utf8 array on the host: last offset, then the
// UTF-8 of every row that counts.
template <class O>
TarnelResult<void> check_utf8_rows(std::span<const O> offsets, const ByteBuffer& bytes, const Mask& rows) {
  // `back()` needs at least one offset; `VarBinArray::validate` rejects empty offsets before it
  // gets here.
  const uint64_t last = position(offsets.back());
  if (last > bytes.len()) {
    return TarnelError::invalid_argument(fmt::format("Last offset {} exceeds bytes length {}", last, bytes.len()));
  }
  auto check = [&](uint64_t row) -> TarnelResult<void> {
    // Each row is checked by itself because a buffer that is valid as a whole can still be cut
    // inside a character: bytes C3 A9 with offsets 0, 1, 2 form one valid character but two
    // invalid rows.
    TN_ASSIGN_OR_RETURN(std::span<const uint8_t> value, varbin_detail::row_range(offsets, bytes.as_slice(), row));
    if (auto e = validate_utf8(value)) return utf8_row_error(*e, row);
    return ok();
  };
  // Null rows are not read, so they may cover arbitrary bytes. Both uniform masks are dealt with
  // first, since `values()` below is dereferenced and only a mixed mask has it.
  if (rows.all_false()) return ok();
  if (rows.all_true()) {
    for (uint64_t row = 0; row + 1 < offsets.size(); ++row) TN_TRY(check(row));
    return ok();
  }
  for (uint64_t row : rows.values()->indices()) TN_TRY(check(row));
  return ok();
}

}  // namespace

// ---- data record -----------------------------------------------------------------

TarnelResult<VarBinData> VarBinData::try_new(const ArrayRef& offsets, BufferHandle bytes, const DType& dtype,
                                             const Validity& validity, ExecutionCtx& ctx) {
  // Offsets and validity are used for the checks only; the record keeps just the bytes, and the
  // caller has to place the other two in the slots.
  TN_TRY(VarBinArray::validate(offsets, bytes, dtype, validity, ctx));
  return VarBinData{std::move(bytes)};
}

void VarBinData::fmt_debug(DebugWriter& w) const {
  w.record("VarBinData").field("bytes", bytes).finish();
}

// ---- the encoding's table ---------------------------------------------------------

Id VarBin::id() {
  static constinit IdCell cell{"tarnel.varbin"};
  return Id::intern_static(cell);
}

// Checks the shape alone and reads no offset or byte. Three offsets mean two rows; no offsets at
// all count as zero rows, which matches what `new_unchecked` builds.
TarnelResult<void> VarBin::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 2) {
    return TarnelError::other(fmt::format("VarBinArray expected {} slots, found {}", 2, slots.size()));
  }
  // Missing offsets stop the program instead of returning an error, unlike the other checks here.
  if (!slots[0]) tarnel_stop("VarBinArray offsets slot");
  const uint64_t offsets_len = slots[0].len();
  const uint64_t rows = offsets_len == 0 ? 0 : offsets_len - 1;
  if (rows != len) {
    return TarnelError::other(fmt::format("VarBinArray length {} does not match outer length {}", rows, len));
  }
  if (!is_string_kind(dtype)) {
    return TarnelError::other(fmt::format("VarBinArray dtype must be binary or utf8, got {}", dtype));
  }
  return ok();
}

// The optional is dereferenced unchecked: the array must already be of this encoding.
TarnelResult<Validity> VarBin::validity(const Data&, const ArrayRef& array) {
  return VarBinArray::from_array(array)->validity();
}

TarnelResult<Scalar> VarBin::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const ArrayRef& offsets = VarBinArray::from_array(array)->offsets();
  TN_ASSIGN_OR_RETURN(Scalar start_scalar, offsets.scalar_at(index, ctx));
  TN_ASSIGN_OR_RETURN(Scalar end_scalar, offsets.scalar_at(index + 1, ctx));
  // A negative offset has no `size_t` value, so the conversion returns an error before the range
  // check.
  TN_ASSIGN_OR_RETURN(size_t start, start_scalar.try_into_usize());
  TN_ASSIGN_OR_RETURN(size_t end, end_scalar.try_into_usize());
  const ByteBuffer& bytes = data.bytes.expect_host();
  // Construction does not read a Binary array's offsets, so the range has to be checked before
  // slicing. Offsets 0, 3, 5 give row 1 the range 3..5, which needs at least 5 bytes.
  if (start > end || end > bytes.len()) {
    return TarnelError::invalid_argument(
        fmt::format("Offsets {}..{} of row {} are out of range for {} bytes", start, end, index, bytes.len()));
  }
  // A row can start at any byte, so the slice asks for alignment 1 rather than the buffer's own.
  return varbin_scalar(bytes.slice_with_alignment(start, end, Alignment(1)), array.dtype());
}

std::string VarBin::slot_name(const Data&, size_t slot) {
  // The order must match the slot positions: 0 for offsets, 1 for validity.
  static constexpr std::string_view kNames[] = {"offsets", "validity"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<VarBinData> VarBin::with_buffers(const Data&, const ArrayRef&, std::vector<BufferHandle> buffers) {
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  return VarBinData{std::move(buffers[0])};
}

// Hash and equality cover the bytes alone, the one thing the record holds; offsets and validity
// are slots of the array.
void VarBin::hash(const Data& data, Hasher& h, EqPrecision precision) { hash_buffer(data.bytes, h, precision); }

bool VarBin::eq(const Data& a, const Data& b, EqPrecision precision) { return buffer_eq(a.bytes, b.bytes, precision); }

// One step is enough: the canonical view array is returned as the finished result.
TarnelResult<ExecutionStep> VarBin::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef views, VarBinArray::from_array(std::move(array))->canonicalize(ctx));
  return ExecutionStep::finished(std::move(views));
}

// ---- typed handle -------------------------------------------------------------------

VarBinArray VarBinArray::new_unchecked(ArrayRef offsets, BufferHandle bytes, DType dtype, Validity validity) {
  // The length is read before `offsets` is moved into its slot, and the zero case keeps 0 - 1 from
  // wrapping around in unsigned arithmetic.
  const uint64_t len = offsets.len() == 0 ? 0 : offsets.len() - 1;
  ArraySlots slots(2);
  slots[0] = std::move(offsets);
  slots[1] = validity.to_slot(len);
  ArrayParts<VarBin> parts{VarBinData{std::move(bytes)}, std::move(dtype), len, std::move(slots), std::nullopt};
  return VarBinArray(tarnel::into_array(std::move(parts)));
}

// Wraps a host buffer without any check; the caller vouches for offsets, dtype and validity.
VarBinArray VarBinArray::make(ArrayRef offsets, ByteBuffer bytes, DType dtype, Validity validity) {
  return new_unchecked(std::move(offsets), BufferHandle(std::move(bytes)), std::move(dtype), std::move(validity));
}

TarnelResult<VarBinArray> VarBinArray::try_new(ArrayRef offsets, BufferHandle bytes, DType dtype,
                                               Validity validity, ExecutionCtx& ctx) {
  // `validate` only borrows its arguments, so they can still be moved into the array afterwards.
  TN_TRY(validate(offsets, bytes, dtype, validity, ctx));
  return new_unchecked(std::move(offsets), std::move(bytes), std::move(dtype), std::move(validity));
}

// Runs from cheap to costly: dtypes, nullability and lengths first, and only then the offsets are
// executed and the text is read. The emptiness check must precede `offsets.len() - 1`, which would
// otherwise wrap.
TarnelResult<void> VarBinArray::validate(const ArrayRef& offsets, const BufferHandle& bytes, const DType& dtype,
                                         const Validity& validity, ExecutionCtx& ctx) {
  const DType& offsets_dtype = offsets.dtype();
  if (!offsets_dtype.is_int() || offsets_dtype.is_nullable()) {
    return TarnelError::mismatched_types("non nullable int", offsets_dtype.to_string());
  }
  if (!is_string_kind(dtype)) return TarnelError::mismatched_types("utf8 or binary", dtype.to_string());
  TN_TRY(varbin_detail::check_nullability(dtype, validity));
  // The offsets are checked before the validity's length, which they give.
  if (offsets.is_empty()) return TarnelError::invalid_argument("Offsets must have at least one element");
  const uint64_t rows = offsets.len() - 1;
  TN_TRY(varbin_detail::check_validity(dtype, validity, rows));
  // Only text on the host is read: a Binary array's offsets and bytes are
  // left to the accessors, which check every row's range as they slice.
  const ByteBuffer* host_bytes = bytes.as_host();
  // Returning ok here means the contents were not examined: this covers Binary arrays, and text
  // whose bytes or offsets are not on the host.
  if (!dtype.is_utf8() || host_bytes == nullptr || !varbin_detail::is_host(offsets)) return ok();
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, PrimitiveArray::execute(offsets, ctx));
  TN_ASSIGN_OR_RETURN(Mask rows_mask, validity.to_logical(rows, ctx));
  return match_offsets_ptype(executed.ptype(), [&]<class O>() {
    return check_utf8_rows<O>(executed.as_slice<O>(), *host_bytes, rows_mask);
  });
}

std::optional<VarBinArray> VarBinArray::from_array(ArrayRef array) {
  if (!array.is<VarBin>()) return std::nullopt;
  return VarBinArray(std::move(array));
}

// Requires an array of this encoding, since the optional is dereferenced without a test.
VarBinParts VarBinArray::from_array_ref(const ArrayRef& array) {
  const VarBinArray typed = *from_array(array);
  return VarBinParts{typed.validity(), array.dtype(), typed.offsets(), typed.bytes()};
}

const ArrayRef& VarBinArray::offsets() const {
  const ArrayRef& offsets = array_.slots()[0];
  if (!offsets) [[unlikely]]
    tarnel_stop("VarBinArray offsets slot");
  return offsets;
}

// The slot alone does not settle the validity; the dtype's nullability is passed along to
// interpret it.
Validity VarBinArray::validity() const {
  check_string_kind(dtype());
  return Validity::from_slot(array_.slots()[1], dtype().nullability());
}

uint64_t VarBinArray::offset_at(uint64_t i, ExecutionCtx& ctx) const {
  // `i` may equal `len()`, because n rows have n + 1 offsets and the last one is the end of the
  // final row. Failures here stop the program, whereas `scalar_at` returns them as errors.
  if (i > len()) tarnel_stop(fmt::format("Index {} out of bounds 0..={}", i, len()));
  Scalar offset = tarnel_expect(offsets().scalar_at(i, ctx), "offsets must support execute_scalar");
  return tarnel_expect(offset.try_into_usize(), "Failed to convert offset to usize");
}

TarnelResult<Scalar> varbin_scalar(ByteBuffer value, const DType& dtype) {
  // Text goes through a checked conversion, so invalid UTF-8 in an array built unchecked surfaces
  // as an error when the row is read. Binary values take any bytes.
  if (dtype.is_utf8()) {
    TarnelResult<BufferString> text = BufferString::try_from_buffer(std::move(value));
    if (!text.ok()) return TarnelError::other("Failed to create scalar from utf8 buffer: " + text.error().to_string());
    return Scalar::try_new(dtype, ScalarValue::utf8(std::move(text).value()));
  }
  return Scalar::try_new(dtype, ScalarValue::binary(std::move(value)));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<VarBin>;

}  // namespace tarnel
