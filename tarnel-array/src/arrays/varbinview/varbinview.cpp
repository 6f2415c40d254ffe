/*
 * Stores utf8 and binary columns as 16-byte views, short values inside the view and longer ones in
 * a list of shared data buffers. Checked construction goes through VarBinViewData::try_new, which
 * tests each valid row before anything is stored; the handle path checks only layout and dtype,
 * and the unchecked constructors only the dtype. These paths put the validity in the array's
 * single slot and take the length from the views buffer, which check_slots tests again. The
 * VarBinView functions are the encoding's entry points and mostly forward to the data or the typed
 * handle. Wherever buffers are numbered, the data buffers come first and the views last.
 */
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"

#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/utf8.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// The one dtype test behind the constructors, the validation and the slot check, so a new string
// kind would have to be admitted here.
bool is_string_kind(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

// Builds the error only; whether it is returned or ends the program is up to the caller.
TarnelError invalid_dtype_error(const DType& dtype) {
  return TarnelError::invalid_argument(fmt::format("invalid DType {} for `VarBinViewArray`", dtype));
}

// For constructors that return an array rather than a result: a wrong dtype cannot be reported to
// their caller, so it stops the program.
void check_constructor_dtype(const DType& dtype) {
  if (!is_string_kind(dtype)) [[unlikely]]
    tarnel_expect_err_failed("VarBinViewArray dtype must be utf8 or binary", invalid_dtype_error(dtype));
}

// Shared by row and slot lookups; it never returns, so code after the call may rely on the index
// being in range.
[[noreturn]] void index_out_of_bounds(uint64_t index, uint64_t len) {
  tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// Whether the twelve value bytes of an inlined view are all ASCII, which is
// valid UTF-8 without a closer look. The bytes past the value count too (they
// are zero in a well-formed view): a view where they are not takes the full
// check of its value.
bool inlined_bytes_are_ascii(const BinaryView& view) {
  // Both words start at zero and the tail is widened to 64 bits, so its upper half adds no bits to
  // the test below.
  uint64_t head = 0;
  uint32_t tail = 0;
  std::memcpy(&head, view.bytes + 4, 8);
  std::memcpy(&tail, view.bytes + 12, 4);
  // An ASCII byte has its top bit clear. A single 0xC3 among the twelve bytes leaves a bit
  // standing under the mask, and the answer is false.
  return ((head | tail) & 0x8080808080808080ULL) == 0;
}

// The faults in the order row_fault tests them after the inlined case; each later test relies on
// the earlier ones having passed.
enum class RowFault { None, InlinedUtf8, Buffer, StartOffset, EndOffset, Prefix, OutlinedUtf8 };

// What is wrong with one row's view, if anything: a few compares for the
// loop over millions of rows, the error text built only for a fault.
RowFault row_fault(const BinaryView& view, std::span<const ByteBuffer> buffers, bool utf8) {
  // The length is checked against nothing yet; it first decides whether the remaining bytes are
  // value bytes or a prefix, buffer index and offset.
  const uint32_t len = view.len();
  if (view.is_inlined()) {
    // Cheapest test first: binary needs none, ASCII text ends at the mask, and only the rest is
    // decoded. validate_utf8 gives a value when it finds an error, hence the negation.
    const bool valid = !utf8 || inlined_bytes_are_ascii(view) || !validate_utf8(view.inlined()).has_value();
    return valid ? RowFault::None : RowFault::InlinedUtf8;
  }
  const uint32_t b = view.buffer_index();
  // Must come before the buffer is fetched, since the span's indexing does not check.
  if (b >= buffers.size()) return RowFault::Buffer;
  const ByteBuffer& buffer = buffers[b];
  // Widened to 64 bits so that the sum below cannot wrap: offset 4294967290 with length 20 gives
  // 4294967310, not 14.
  const uint64_t off = view.offset();
  // An offset equal to the buffer length is a fault too: an outlined value has more than 12 bytes,
  // so it cannot start at the end.
  if (off >= buffer.len()) return RowFault::StartOffset;
  if (off + len > buffer.len()) return RowFault::EndOffset;
  const uint8_t* value = buffer.data() + off;
  uint32_t stored = 0, actual = 0;
  std::memcpy(&stored, view.prefix(), 4);
  // Four bytes are readable here because the value is longer than 12 bytes and its end was found
  // to lie within the buffer.
  std::memcpy(&actual, value, 4);
  // The view's copy of the first four bytes must agree with the buffer, or code that looks only at
  // prefixes would see a different value.
  if (stored != actual) return RowFault::Prefix;
  // Last because it reads the whole value, which is sound only after the range tests.
  if (utf8 && validate_utf8(std::span<const uint8_t>(value, len))) return RowFault::OutlinedUtf8;
  return RowFault::None;
}

// Turns a fault found by row_fault into its message. It must get the same view and buffers,
// because the offset cases index `buffers` on the strength of the earlier bounds test.
TarnelError row_error(RowFault fault, uint64_t row, const BinaryView& view, std::span<const ByteBuffer> buffers) {
  // Read for every fault, though for an inlined view these bytes belong to the value; the
  // InlinedUtf8 message uses neither.
  const uint64_t b = view.buffer_index(), off = view.offset();
  switch (fault) {
    case RowFault::InlinedUtf8:
      return TarnelError::invalid_argument(fmt::format("view at index {}: inlined bytes failed utf-8 validation", row));
    case RowFault::Buffer:
      return TarnelError::invalid_argument(
          fmt::format("view at index {} references invalid buffer: {} out of bounds for VarBinViewData with {} buffers",
                      row, b, buffers.size()));
    case RowFault::StartOffset:
      return TarnelError::invalid_argument(
          fmt::format("start offset {} out of bounds for buffer {} with size {}", off, b, buffers[b].len()));
    case RowFault::EndOffset:
      return TarnelError::invalid_argument(fmt::format("end offset {} out of bounds for buffer {} with size {}",
                                                       off + view.len(), b, buffers[b].len()));
    case RowFault::Prefix: return TarnelError::invalid_argument("VarBinView prefix does not match full string");
    case RowFault::OutlinedUtf8:
      return TarnelError::invalid_argument(fmt::format("view at index {}: outlined bytes fails utf-8 validation", row));
    case RowFault::None: break;
  }
  tarnel_stop("row_error called for a valid row");
}

}  // namespace

// The list is const behind a shared pointer, so arrays made by a take or a cast can hold the same
// list without copying it; a change of buffers needs a new list.
DataBuffers make_data_buffers(std::vector<BufferHandle> buffers) {
  return std::make_shared<const std::vector<BufferHandle>>(std::move(buffers));
}

// Moves each host buffer into a handle, keeping the order, since views refer to buffers by
// position.
DataBuffers make_data_buffers(std::vector<ByteBuffer> buffers) {
  std::vector<BufferHandle> handles;
  handles.reserve(buffers.size());
  for (ByteBuffer& b : buffers) handles.emplace_back(std::move(b));
  return make_data_buffers(std::move(handles));
}

// ---- VarBinViewData ---------------------------------------------------------

const ByteBuffer& VarBinViewData::buffer(size_t i) const {
  // Checks the position before the unchecked vector access, so a bad buffer index in a view stops
  // here.
  if (i >= buffers->size()) [[unlikely]]
    tarnel_stop(fmt::format("{} buffer index out of bounds, there are {} buffers", i, buffers->size()));
  return (*buffers)[i].expect_host();
}

// Reinterprets the bytes in place, so the span lives only as long as the views buffer. The cast
// relies on the 16-byte alignment that try_new_handle checks; a trailing partial view would be
// dropped by the division.
std::span<const BinaryView> VarBinViewData::host_views() const {
  const ByteBuffer& bytes = views.expect_host();
  if (bytes.is_empty()) return {};
  return {reinterpret_cast<const BinaryView*>(bytes.data()), bytes.len() / sizeof(BinaryView)};
}

// Returns a slice of an existing buffer, not a fresh copy built here: of the views buffer for a
// short value, of a data buffer for a long one.
ByteBuffer VarBinViewData::bytes_at(uint64_t i) const {
  const ByteBuffer& view_bytes = views.expect_host();
  const uint64_t n = view_bytes.len() / sizeof(BinaryView);
  if (i >= n) index_out_of_bounds(i, n);
  const BinaryView& view = host_views()[i];
  if (view.is_inlined()) {
    // The value follows the four length bytes of its view: row 3 with 5 bytes is the range 52 to
    // 57 of the views buffer. Such a start suits no larger alignment, hence alignment 1.
    const uint64_t start = i * sizeof(BinaryView) + 4;
    return view_bytes.slice_with_alignment(start, start + view.len(), Alignment(1));
  }
  const ByteBuffer& data = buffer(view.buffer_index());
  const uint64_t start = view.offset();
  const uint64_t end = start + view.len();  // both below 2^32: no wrap
  return data.slice_with_alignment(start, end, Alignment(1));
}

// Compares the stored form, not the strings: the same values laid out in other buffers, or in
// another buffer order, are unequal even with `precise`. Dtype and validity are not looked at
// here.
bool VarBinViewData::array_eq(const VarBinViewData& other, bool precise) const {
  const EqPrecision p = precise ? EqPrecision::Value : EqPrecision::Identity;
  // Also keeps the loop from indexing past the other list.
  if (buffers->size() != other.buffers->size()) return false;
  for (size_t i = 0; i < buffers->size(); ++i) {
    if (!buffer_eq((*buffers)[i], (*other.buffers)[i], p)) return false;
  }
  return buffer_eq(views, other.views, p);
}

namespace {

// The checks that look at no row: the validity against the nullability, then the dtype.
TarnelResult<void> validate_kind(const DType& dtype, const Validity& validity) {
  TN_TRY(validity.check_fits(dtype.nullability()));
  if (!is_string_kind(dtype)) return invalid_dtype_error(dtype);
  return ok();
}

}  // namespace

TarnelResult<void> VarBinViewData::validate(std::span<const BinaryView> views, std::span<const ByteBuffer> buffers,
                                            const DType& dtype, const Validity& validity, ExecutionCtx& ctx) {
  // The validity is read only once the parts that need no row have passed.
  TN_TRY(validate_kind(dtype, validity));
  // A mask of one flag per view; resolving it may fail, and that error is returned before any view
  // is read.
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(views.size(), ctx));
  return validate(views, buffers, dtype, validity, valid);
}

// For callers that already have the mask. It repeats the kind checks because it can be called
// without the overload above.
TarnelResult<void> VarBinViewData::validate(std::span<const BinaryView> views, std::span<const ByteBuffer> buffers,
                                            const DType& dtype, const Validity& validity, const Mask& valid) {
  TN_TRY(validate_kind(dtype, validity));
  TN_ASSERT(valid.len() == views.size(), "valid.len() == views.len()");
  const bool utf8 = dtype.is_utf8();
  // Views of null rows are never examined, here or in the loops below, so they may hold any bytes;
  // readers must consult the validity first.
  if (valid.all_false()) return ok();
  if (valid.all_true()) {
    for (uint64_t i = 0; i < views.size(); ++i) {
      // The first faulty row ends the scan, so the error names the lowest one.
      if (const RowFault fault = row_fault(views[i], buffers, utf8); fault != RowFault::None)
        return row_error(fault, i, views[i], buffers);
    }
    return ok();
  }
  // Only a mixed mask gets here; its set positions are below views.size() because the lengths were
  // asserted equal.
  for (uint64_t i : valid.values()->indices()) {
    if (const RowFault fault = row_fault(views[i], buffers, utf8); fault != RowFault::None)
      return row_error(fault, i, views[i], buffers);
  }
  return ok();
}

TarnelResult<VarBinViewData> VarBinViewData::try_new(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers,
                                                     const DType& dtype, const Validity& validity,
                                                     ExecutionCtx& ctx) {
  // Runs while both arguments are still intact; the moves below would leave nothing to check.
  TN_TRY(validate(views.as_slice(), buffers, dtype, validity, ctx));
  return VarBinViewData{make_data_buffers(std::move(buffers)), BufferHandle(std::move(views).into_byte_buffer())};
}

// Tests layout and dtype without reading a view, so bounds, prefixes and UTF-8 remain for the
// caller to vouch for. The validity is accepted but not used.
TarnelResult<VarBinViewData> VarBinViewData::try_new_handle(BufferHandle views, DataBuffers buffers,
                                                            const DType& dtype, const Validity&) {
  if (views.len() % sizeof(BinaryView) != 0) {
    return TarnelError::other(
        fmt::format("Expected views buffer length ({}) to be a multiple of {}", views.len(), sizeof(BinaryView)));
  }
  // Applies to host memory only; a handle without host bytes passes. An empty buffer is exempt as
  // host_views never uses its pointer.
  if (const ByteBuffer* host = views.as_host(); host && !host->is_empty() &&
                                                 reinterpret_cast<uintptr_t>(host->data()) % alignof(BinaryView) != 0) {
    return TarnelError::other("Views on host must be 16 byte aligned");
  }
  // Reported, not stopped on: the handle path also serves parts read from files.
  if (!is_string_kind(dtype)) return invalid_dtype_error(dtype);
  return VarBinViewData{std::move(buffers), std::move(views)};
}

void VarBinViewData::fmt_debug(DebugWriter& w) const {
  w.record("VarBinViewData")
      .field_with("buffers",
                  [&](DebugWriter& bw) {
                    auto list = bw.list();
                    for (const BufferHandle& h : *buffers) list.entry(h);
                    list.finish();
                  })
      .field("views", views)
      .finish();
}

// ---- the encoding's table ----------------------------------------------------

Id VarBinView::id() {
  static constinit IdCell cell{"tarnel.varbinview"};
  return Id::intern_static(cell);
}

TarnelResult<void> VarBinView::validate(const Data& data, const DType& dtype, uint64_t len,
                                        std::span<const ArrayRef> slots) {
  return VarBinViewArray::check_slots(data, dtype, len, slots);
}

TarnelResult<Validity> VarBinView::validity(const Data&, const ArrayRef& array) {
  return VarBinViewArray::from_array(array)->validity();
}

// The validity is not consulted, so a null row has to be dealt with before this call; an index
// past the views stops the program.
TarnelResult<Scalar> VarBinView::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  return varbin_scalar(data.bytes_at(index), array.dtype());
}

std::string VarBinView::slot_name(const Data&, size_t slot) {
  if (slot != 0) index_out_of_bounds(slot, 1);
  return "validity";
}

BufferHandle VarBinView::buffer(const Data& data, size_t index) { return VarBinViewArray::buffer(data, index); }

std::optional<std::string> VarBinView::buffer_name(const Data& data, size_t index) {
  return VarBinViewArray::buffer_name(data, index);
}

// Takes the order that `buffer` hands out: with three handles, the first two are data buffers and
// the third holds the views. Dtype and validity come from the existing array.
TarnelResult<VarBinViewData> VarBinView::with_buffers(const Data&, const ArrayRef& array,
                                                      std::vector<BufferHandle> buffers) {
  if (buffers.empty()) return TarnelError::other("Expected at least 1 buffer, got 0");
  BufferHandle views = std::move(buffers.back());
  // The last handle was moved from and must go, or it would count as a data buffer.
  buffers.pop_back();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return VarBinViewData::try_new_handle(std::move(views), make_data_buffers(std::move(buffers)), array.dtype(),
                                        validity);
}

// The data buffers in order, then the views; no count.
void VarBinView::hash(const Data& data, Hasher& h, EqPrecision precision) {
  // Equal arrays under array_eq feed the same sequence here, which keeps hash and equality in step
  // as long as both use the same precision.
  for (const BufferHandle& b : *data.buffers) hash_buffer(b, h, precision);
  hash_buffer(data.views, h, precision);
}

bool VarBinView::eq(const Data& a, const Data& b, EqPrecision precision) {
  return a.array_eq(b, precision == EqPrecision::Value);
}

TarnelResult<void> VarBinView::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                                ExecutionCtx& ctx) {
  // The cast yields null for any other builder, which is reported as an error before the builder
  // is touched.
  auto* views = builder_as<VarBinViewBuilder>(builder);
  if (views == nullptr) return TarnelError::other("append_to_builder for VarBinView requires a VarBinViewBuilder");
  return views->extend_from_varbinview(*VarBinViewArray::from_array(array), ctx);
}

// ---- typed handle -------------------------------------------------------------

TarnelResult<void> VarBinViewArray::check_slots(const VarBinViewData& data, const DType& dtype, uint64_t len,
                                                std::span<const ArrayRef> slots) {
  if (slots.size() != 1) {
    return TarnelError::other(fmt::format("VarBinViewArray expected {} slots, found {}", 1, slots.size()));
  }
  const uint64_t rows = data.views.len() / sizeof(BinaryView);
  // The remainder matters on its own: 40 bytes divide to 2 rows and would match a length of 2 with
  // 8 bytes left over.
  if (rows != len || data.views.len() % sizeof(BinaryView) != 0) {
    return TarnelError::other(fmt::format("VarBinViewArray length {} does not match outer length {}", rows, len));
  }
  if (!is_string_kind(dtype)) {
    return TarnelError::other(fmt::format("VarBinViewArray dtype must be binary or utf8, got {}", dtype));
  }
  // A null slot is accepted and carries no length to compare.
  if (const ArrayRef& validity = slots[0]; validity && validity.len() != len) {
    return TarnelError::other(
        fmt::format("VarBinViewArray validity length {} does not match outer length {}", validity.len(), len));
  }
  return ok();
}

// Must number the buffers as `buffer` does: with two data buffers, the names are buffer_0,
// buffer_1 and views, and index 3 stops the program.
std::string VarBinViewArray::buffer_name(const VarBinViewData& data, size_t index) {
  const size_t n = data.nbuffers();
  if (index < n) return fmt::format("buffer_{}", index);
  if (index == n) return "views";
  tarnel_stop(fmt::format("VarBinViewArray buffer_name index {} out of bounds", index));
}

BufferHandle VarBinViewArray::buffer(const VarBinViewData& data, size_t index) {
  const size_t n = data.nbuffers();
  if (index < n) return (*data.buffers)[index];
  if (index == n) return data.views;
  tarnel_stop(fmt::format("VarBinViewArray buffer index {} out of bounds", index));
}

// All constructors end here. The row count is read from the views before `data` is moved away, and
// the validity is turned into the one slot check_slots expects.
VarBinViewArray VarBinViewArray::into_array(DType dtype, VarBinViewData data, Validity validity) {
  const uint64_t len = data.views.len() / sizeof(BinaryView);
  ArraySlots slots(1);
  slots[0] = validity.to_slot(len);
  ArrayParts<VarBinView> parts{std::move(data), std::move(dtype), len, std::move(slots), std::nullopt};
  return VarBinViewArray(tarnel::into_array(std::move(parts)));
}

// Only the dtype is checked; the caller vouches that views, buffers and validity fit together.
VarBinViewArray VarBinViewArray::new_unchecked(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers, DType dtype,
                                               Validity validity) {
  check_constructor_dtype(dtype);
  VarBinViewData data{make_data_buffers(std::move(buffers)), BufferHandle(std::move(views).into_byte_buffer())};
  return into_array(std::move(dtype), std::move(data), std::move(validity));
}

// Takes the buffer list as it is, so a derived array can share its source's data buffers.
VarBinViewArray VarBinViewArray::new_handle_unchecked(BufferHandle views, DataBuffers buffers, DType dtype,
                                                      Validity validity) {
  check_constructor_dtype(dtype);
  return into_array(std::move(dtype), VarBinViewData{std::move(buffers), std::move(views)}, std::move(validity));
}

TarnelResult<VarBinViewArray> VarBinViewArray::try_new(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers,
                                                       DType dtype, Validity validity, ExecutionCtx& ctx) {
  // The dtype and validity are lent to the check and moved only afterwards.
  TN_ASSIGN_OR_RETURN(VarBinViewData data,
                      VarBinViewData::try_new(std::move(views), std::move(buffers), dtype, validity, ctx));
  return into_array(std::move(dtype), std::move(data), std::move(validity));
}

// The encoding test is what makes the typed wrapper valid; any other array gives nullopt.
std::optional<VarBinViewArray> VarBinViewArray::from_array(ArrayRef array) {
  if (!array.is<VarBinView>()) return std::nullopt;
  return VarBinViewArray(std::move(array));
}

// The array must have this encoding, because the optional is dereferenced without a test.
VarBinViewParts VarBinViewArray::from_array_ref(const ArrayRef& array) {
  const VarBinViewArray typed = *from_array(array);
  return VarBinViewParts{typed.validity(), array.dtype(), typed.buffers(), typed.views_handle()};
}

// Rebuilt on each call from slot 0 and the dtype's nullability, so those two must change together,
// as the casts do.
Validity VarBinViewArray::validity() const {
  if (!is_string_kind(dtype())) [[unlikely]]
    TN_UNREACHABLE("VarBinViewArrayExt requires a utf8 or binary dtype");
  return Validity::from_slot(array_.slots()[0], dtype().nullability());
}

// Builds views, data and validity in one pass, then skips row checks through new_unchecked: for a
// utf8 dtype the caller must supply valid UTF-8.
VarBinViewArray VarBinViewArray::from_values(std::span<const std::optional<std::string_view>> values, DType dtype) {
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity_aligned(values.size(), Alignment(16));
  ByteBufferMut data = ByteBufferMut::empty();
  BitBufferMut valid = BitBufferMut::with_capacity(values.size());
  for (const auto& value : values) {
    valid.append(value.has_value());
    if (!value) {
      // A null still takes a view, so that row numbers agree between views and validity.
      views.push(BinaryView::empty());
      continue;
    }
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value->data()), value->size());
    // Taken before the append, so it is where this value will start. Values of 20, 3 and 13 bytes
    // get offsets 0, 20 and 20; the short one adds no data and its offset goes unused.
    const auto offset = static_cast<uint32_t>(data.len());
    if (bytes.size() > BinaryView::MAX_INLINED_SIZE) data.extend_from_slice(bytes);
    views.push(BinaryView::make_view(bytes, 0, offset));
  }
  std::vector<ByteBuffer> buffers;
  // When every value is short or null there is no data buffer at all, and no view refers to one.
  if (!data.is_empty()) buffers.push_back(std::move(data).freeze());
  Validity validity = Validity::from_bit_buffer(std::move(valid).freeze(), dtype.nullability());
  return new_unchecked(std::move(views).freeze(), std::move(buffers), std::move(dtype), std::move(validity));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<VarBinView>;

}  // namespace tarnel
