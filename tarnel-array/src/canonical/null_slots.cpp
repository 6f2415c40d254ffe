#include "tarnel/array/canonical/null_slots.hpp"

#include <cstring>
#include <optional>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"

namespace tarnel {
namespace {

// The rows a mask leaves out, as bits.
BitBuffer rows_left_out(const Mask& kept) {
  if (kept.all_true() || kept.all_false()) return BitBuffer::full(kept.all_false(), kept.len());
  return ~kept.values()->bit_buffer();
}

// Whether any of the rows `cleared` lists holds a byte other than zero in
// `values` (rows of `width` bytes). Only those rows are read; a buffer on a
// device is left as it is.
bool any_set_under(const BufferHandle& values, size_t width, const BitBuffer& cleared) {
  static constexpr uint8_t kZeros[32] = {};
  const ByteBuffer* host = values.as_host();
  if (host == nullptr) return false;
  for (const uint64_t row : cleared.set_indices()) {
    if (std::memcmp(host->data() + row * width, kZeros, width) != 0) return true;
  }
  return false;
}

// A copy of `values` with the rows `cleared` lists zero; none when they are
// zero already. The one kernel of every fixed-width row: values, decimals,
// string views, list offsets and sizes.
std::optional<BufferHandle> zeroed_under(const BufferHandle& values, size_t width, const BitBuffer& cleared) {
  if (!any_set_under(values, width, cleared)) return std::nullopt;
  ByteBufferMut copy = ByteBufferMut::copy_from_aligned(values.as_host()->as_slice(), Alignment(width));
  for (const uint64_t row : cleared.set_indices()) std::memset(copy.data() + row * width, 0, width);
  return BufferHandle(std::move(copy).freeze());
}

// Whether every data buffer of `strings` is in host memory (one on a device
// is left as it is).
bool on_host(const VarBinViewArray& strings) {
  for (const BufferHandle& buffer : *strings.buffers()) {
    if (buffer.as_host() == nullptr) return false;
  }
  return strings.views_handle().as_host() != nullptr;
}

// `bits` in bytes of their own from bit 0, nothing set after the last one;
// none when they are so already. What lies beyond them in their bytes (a
// sliced batch's next rows) would reach the file.
std::optional<BitBuffer> bits_alone(const BitBuffer& bits) {
  const uint64_t len = bits.len();
  if (len == 0) return std::nullopt;
  const std::span<const uint8_t> bytes = bits.buffer().as_slice();
  const uint64_t used = (len + 7) / 8;
  const auto last = static_cast<uint8_t>(len % 8 == 0 ? 0xFF : (1u << (len % 8)) - 1);
  if (bits.offset() == 0 && bytes.size() == used && (bytes[used - 1] & ~last) == 0) return std::nullopt;
  const BitBuffer copy = bits & BitBuffer::new_set(len);
  ByteBufferMut out = ByteBufferMut::with_capacity(used);
  out.extend_from_slice(copy.buffer().as_slice().first(used - 1));
  const uint8_t tail = copy.buffer().as_slice()[used - 1] & last;
  out.extend_from_slice(std::span<const uint8_t>(&tail, 1));
  return BitBuffer(std::move(out).freeze(), len);
}

// `validity` as a function of its rows: its bits alone, and no statistic
// cached on them (whether one was depends on which step met the same array
// object before, a single piece of a block or not, and its presence reaches
// the file); none when it is so already.
std::optional<Validity> validity_alone(const Validity& validity) {
  if (!validity.is_array()) return std::nullopt;
  const std::optional<BoolArray> bits = BoolArray::from_array(validity.array());
  if (!bits || bits->validity().may_have_nulls()) return std::nullopt;
  std::optional<BitBuffer> alone = bits_alone(bits->bit_buffer());
  if (!alone && validity.array().statistics().to_owned().size() == 0) return std::nullopt;
  return Validity::from_array(BoolArray::from_bit_buffer(alone ? std::move(*alone) : bits->bit_buffer()).into_array());
}

// The rows of `array` that keep their content: its valid rows within `keep`.
TarnelResult<Mask> kept_rows(const Validity& validity, uint64_t len, const Mask& keep, ExecutionCtx& ctx) {
  if (!validity.may_have_nulls()) return keep;
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(len, ctx));
  if (keep.all_true()) return valid;
  return std::move(valid) & keep;
}

// The validity once the rows outside `keep` are null too: a type without
// nulls, or a `keep` of every row, leaves it as it is.
Validity narrowed(const Validity& validity, const DType& dtype, const Mask& keep, const Mask& kept) {
  if (keep.all_true() || !dtype.is_nullable()) return validity;
  return Validity::from_mask(kept, Nullability::Nullable);
}

// Row i of `rows` for each of the `size` elements of row i.
Mask element_rows(const Mask& rows, uint32_t size) {
  const uint64_t len = rows.len() * size;
  if (rows.all_true()) return Mask::new_true(len);
  if (rows.all_false() || size == 0) return Mask::new_false(len);
  std::vector<MaskSlice> slices;
  slices.reserve(rows.values()->slices().size());
  for (const auto& [start, end] : rows.values()->slices()) slices.emplace_back(start * size, end * size);
  return Mask::from_slices(len, std::move(slices));
}

TarnelResult<Canonical> canonical_of(ArrayRef array) {
  std::optional<Canonical> canonical = Canonical::try_from_array(std::move(array));
  TN_ASSERT(canonical.has_value(), "a rebuilt canonical array stays canonical");
  return std::move(*canonical);
}

TarnelResult<Canonical> cleared(Canonical array, const Mask& keep, ExecutionCtx& ctx);

// A child cleared under the rows `keep` leaves it. An encoded child is an
// encoder's output and holds what it was given (the compressor clears it
// when it makes it canonical): only a parent's nulls make it canonical here.
TarnelResult<ArrayRef> cleared_child(ArrayRef child, const Mask& keep, ExecutionCtx& ctx) {
  std::optional<Canonical> canonical = Canonical::try_from_array(child);
  if (!canonical) {
    if (keep.all_true()) return child;
    TN_ASSIGN_OR_RETURN(canonical, Canonical::execute(std::move(child), ctx));
  }
  TN_ASSIGN_OR_RETURN(Canonical out, cleared(std::move(*canonical), keep, ctx));
  return std::move(out).into_array();
}

// A null list row, or one `keep` leaves out, is empty: its elements go.
TarnelResult<ArrayRef> cleared_lists(const ListViewArray& view, const Mask& keep, const Mask& kept,
                                     Validity validity, bool realigned, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef elements, cleared_child(view.elements(), Mask::new_true(view.elements().len()), ctx));
  const bool elements_changed = !elements.ptr_eq(view.elements());
  if (kept.all_true()) {
    if (!elements_changed && !realigned) return view.array();
    return ListViewArray::new_unchecked(std::move(elements), view.offsets(), view.sizes(), std::move(validity),
                                        view.is_zero_copy_to_list())
        .into_array();
  }
  const BitBuffer out = rows_left_out(kept);
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, to_primitive(view.sizes(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(view.offsets(), ctx));
  const size_t size_width = ptype_byte_width(sizes.ptype());
  const size_t offset_width = ptype_byte_width(offsets.ptype());
  const bool windows = any_set_under(sizes.buffer(), size_width, out);
  // Back to back, an empty row's offset is where the rows before it end.
  const bool starts = !view.is_zero_copy_to_list() && any_set_under(offsets.buffer(), offset_width, out);
  if (!windows && !starts) {
    if (!elements_changed && !realigned && (keep.all_true() || !view.dtype().is_nullable())) return view.array();
    return ListViewArray::new_unchecked(std::move(elements), view.offsets(), view.sizes(), std::move(validity),
                                        view.is_zero_copy_to_list())
        .into_array();
  }
  const auto zeroed = [&](const PrimitiveArray& values, size_t width) {
    std::optional<BufferHandle> bytes = zeroed_under(values.buffer(), width, out);
    return bytes ? PrimitiveArray::new_from_buffer_handle(std::move(*bytes), values.ptype(), Validity::non_nullable())
                       .into_array()
                 : values.array();
  };
  ListViewArray emptied = ListViewArray::new_unchecked(std::move(elements), zeroed(offsets, offset_width),
                                                       zeroed(sizes, size_width), std::move(validity));
  if (!windows) return std::move(emptied).into_array();
  TN_ASSIGN_OR_RETURN(ListViewArray packed, emptied.rebuild_zero_copy_to_list(ctx));
  return std::move(packed).into_array();
}

TarnelResult<Canonical> cleared_node(Canonical array, const Mask& keep, ExecutionCtx& ctx) {
  const ArrayRef& node = array.array();
  const uint64_t len = node.len();
  if (array.kind() == CanonicalKind::Null || array.kind() == CanonicalKind::Variant) return array;
  if (array.kind() == CanonicalKind::Extension) {
    // An extension's rows are its storage's, nulls and all.
    const ExtensionArray ext = *ExtensionArray::from_array(node);
    TN_ASSIGN_OR_RETURN(ArrayRef storage, cleared_child(ext.storage(), keep, ctx));
    if (storage.ptr_eq(ext.storage())) return array;
    return canonical_of(ExtensionArray::make(ext.ext_dtype(), std::move(storage)));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, node.validity());
  TN_ASSIGN_OR_RETURN(Mask kept, kept_rows(validity, len, keep, ctx));
  const bool nested = array.kind() == CanonicalKind::Struct || array.kind() == CanonicalKind::List ||
                      array.kind() == CanonicalKind::FixedSizeList;
  Validity narrowed_validity = narrowed(validity, node.dtype(), keep, kept);
  std::optional<Validity> alone = validity_alone(narrowed_validity);
  const bool realigned = alone.has_value();
  if (alone) narrowed_validity = std::move(*alone);
  // Every row kept: only a nested array's children may hold null rows, only
  // strings' buffers what no row's value is, and bits what lies after them.
  if (kept.all_true() && !nested && !realigned && array.kind() != CanonicalKind::VarBinView &&
      array.kind() != CanonicalKind::Bool) {
    return array;
  }
  const bool validity_changed = (!keep.all_true() && node.dtype().is_nullable()) || realigned;
  switch (array.kind()) {
    case CanonicalKind::Bool: {
      const BoolArray bools = std::move(array).into_bool();
      const BitBuffer bits = bools.bit_buffer();
      const BitBuffer kept_bits = kept.all_true()    ? bits
                                  : kept.all_false() ? BitBuffer::full(false, len)
                                                     : bits & kept.values()->bit_buffer();
      std::optional<BitBuffer> bits_out = bits_alone(kept_bits);
      if (!bits_out && kept_bits.true_count() == bits.true_count() && !validity_changed) {
        return canonical_of(bools.array());
      }
      return canonical_of(
          BoolArray::make(bits_out ? std::move(*bits_out) : kept_bits, std::move(narrowed_validity)).into_array());
    }
    case CanonicalKind::Primitive: {
      const PrimitiveArray values = std::move(array).into_primitive();
      std::optional<BufferHandle> bytes =
          zeroed_under(values.buffer(), ptype_byte_width(values.ptype()), rows_left_out(kept));
      if (!bytes && !validity_changed) return canonical_of(values.array());
      return canonical_of(PrimitiveArray::new_from_buffer_handle(bytes ? std::move(*bytes) : values.buffer(),
                                                                 values.ptype(), std::move(narrowed_validity))
                              .into_array());
    }
    case CanonicalKind::Decimal: {
      const DecimalData& data = node.data<Decimal>();
      std::optional<BufferHandle> bytes =
          zeroed_under(data.values, decimal_type_byte_width(data.values_type), rows_left_out(kept));
      if (!bytes && !validity_changed) return array;
      return canonical_of(DecimalArray::new_unchecked_from_byte_buffer(bytes ? std::move(*bytes) : data.values,
                                                                       data.values_type, data.decimal_dtype,
                                                                       narrowed_validity));
    }
    case CanonicalKind::VarBinView: {
      const VarBinViewArray strings = std::move(array).into_varbinview();
      // A cleared row may have had a value, or the data buffers hold bytes
      // no kept row's value is (a slice's neighbours, the pieces of a join,
      // what a producer left): the kept rows' values are laid anew, as a
      // producer that held only them lays them.
      if (on_host(strings)) {
        VarBinViewArray laid = strings.packed(kept, narrowed_validity);
        const bool unchanged = laid.views().data() == strings.views().data() &&
                               laid.buffers()->size() == strings.buffers()->size();
        if (!unchanged) return canonical_of(std::move(laid).into_array());
      }
      if (!validity_changed) return canonical_of(strings.array());
      return canonical_of(VarBinViewArray::new_handle_unchecked(strings.views_handle(), strings.buffers(),
                                                                strings.dtype(), std::move(narrowed_validity))
                              .into_array());
    }
    case CanonicalKind::Struct: {
      const StructArray s = std::move(array).into_struct();
      std::vector<ArrayRef> fields = s.fields();
      bool changed = validity_changed;
      for (ArrayRef& field : fields) {
        TN_ASSIGN_OR_RETURN(ArrayRef out, cleared_child(field, kept, ctx));
        changed = changed || !out.ptr_eq(field);
        field = std::move(out);
      }
      if (!changed) return canonical_of(s.array());
      return canonical_of(StructArray::new_unchecked_with_fields(std::move(fields), s.struct_fields(), len,
                                                                 std::move(narrowed_validity)));
    }
    case CanonicalKind::FixedSizeList: {
      const uint32_t size = FixedSizeListArray::list_size(node);
      const ArrayRef& elements = FixedSizeListArray::elements(node);
      TN_ASSIGN_OR_RETURN(ArrayRef out, cleared_child(elements, element_rows(kept, size), ctx));
      if (!validity_changed && out.ptr_eq(elements)) return array;
      return canonical_of(FixedSizeListArray::new_unchecked(std::move(out), size, std::move(narrowed_validity), len));
    }
    case CanonicalKind::List: {
      const ListViewArray view = *ListViewArray::from_array(node);
      TN_ASSIGN_OR_RETURN(ArrayRef lists,
                          cleared_lists(view, keep, kept, std::move(narrowed_validity), realigned, ctx));
      return canonical_of(std::move(lists));
    }
    default:
      return array;
  }
}

// The cleared array knows what the array knew: clearing under its own null
// rows changes none of its statistics (the size of a variable-width one
// excepted), and a statistic's presence reaches the file with it. Where a
// parent's nulls became its own, they all may change.
TarnelResult<Canonical> cleared(Canonical array, const Mask& keep, ExecutionCtx& ctx) {
  const ArrayRef before = array.array();
  TN_ASSIGN_OR_RETURN(Canonical out, cleared_node(std::move(array), keep, ctx));
  const ArrayRef& after = out.array();
  if (after.ptr_eq(before) || !keep.all_true()) return out;
  StatsSet known = before.statistics().to_owned();
  const DType& dtype = before.dtype().is_extension() ? before.dtype().as_extension()->storage_dtype() : before.dtype();
  if (!dtype.is_primitive() && !dtype.is_boolean() && !dtype.is_decimal()) known.clear(Stat::UncompressedSizeInBytes);
  after.statistics().set_iter(known);
  return out;
}

}  // namespace

TarnelResult<Canonical> clear_null_slots(Canonical array, ExecutionCtx& ctx) {
  const uint64_t len = array.array().len();
  return cleared(std::move(array), Mask::new_true(len), ctx);
}

TarnelResult<ArrayRef> clear_null_slots(ArrayRef array, ExecutionCtx& ctx) {
  if (std::optional<Canonical> canonical = Canonical::try_from_array(array)) {
    TN_ASSIGN_OR_RETURN(Canonical out, clear_null_slots(std::move(*canonical), ctx));
    return std::move(out).into_array();
  }
  // Lists come from Arrow as offsets, which show their windows only once
  // made list views; they stay offsets where no null row had a window.
  if (!array.dtype().is_list()) return array;
  TN_ASSIGN_OR_RETURN(Canonical views, Canonical::execute(array, ctx));
  const ArrayRef before = views.array();
  TN_ASSIGN_OR_RETURN(Canonical out, clear_null_slots(std::move(views), ctx));
  if (out.array().ptr_eq(before)) return array;
  return std::move(out).into_array();
}

TarnelResult<ArrayRef> clear_rows(ArrayRef array, const Mask& keep, ExecutionCtx& ctx) {
  if (keep.all_true()) return array;
  return cleared_child(std::move(array), keep, ctx);
}

}  // namespace tarnel
