// The one layout of a string array's bytes that follows from its rows: what
// the writer stores, so that a file does not depend on the buffers a
// producer, a slice or a join of pieces left the rows in.
#include <cstring>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_build_views.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// Calls `f(row, kept)` for every row.
template <class F>
void for_each_row(const Mask& kept, uint64_t len, F&& f) {
  if (kept.all_true() || kept.all_false()) {
    for (uint64_t row = 0; row < len; ++row) f(row, kept.all_true());
    return;
  }
  const BitBuffer& bits = kept.values()->bit_buffer();
  for (uint64_t row = 0; row < len; ++row) f(row, bits.value(row));
}

// Where the next value of `len` bytes goes: the buffer being filled, or a
// new one where it would pass the largest buffer. `ends` holds each
// buffer's length so far.
void place(std::vector<uint64_t>& ends, uint32_t len) {
  if (ends.empty() || ends.back() + len > max_buffer_len) ends.push_back(0);
}

}  // namespace

bool VarBinViewArray::is_packed(const Mask& kept) const {
  const DataBuffers& data = buffers();
  const std::span<const BinaryView> all = views();
  std::vector<uint64_t> ends;
  bool packed = true;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    if (!packed) return;
    const BinaryView& view = all[row];
    if (!keeps) {
      packed = view.is_empty_view();
      return;
    }
    if (view.is_inlined()) {
      packed = view == BinaryView::make_view(view.inlined(), 0, 0);
      return;
    }
    place(ends, view.len());
    packed = view.buffer_index() == ends.size() - 1 && view.offset() == ends.back();
    ends.back() += view.len();
  });
  // Every byte of the buffers is a kept value's.
  if (!packed || data->size() != ends.size()) return false;
  for (size_t i = 0; i < ends.size(); ++i) {
    if ((*data)[i].len() != ends[i]) return false;
  }
  return true;
}

VarBinViewArray VarBinViewArray::packed(const Mask& kept, Validity validity) const {
  const std::span<const BinaryView> all = views();
  std::vector<uint64_t> sizes;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    if (!keeps || all[row].is_inlined()) return;
    place(sizes, all[row].len());
    sizes.back() += all[row].len();
  });
  std::vector<ByteBufferMut> bytes;
  bytes.reserve(sizes.size());
  for (const uint64_t size : sizes) bytes.push_back(ByteBufferMut::with_capacity(size));
  BufferMut<BinaryView> out = BufferMut<BinaryView>::with_capacity_aligned(len(), Alignment(16));
  std::vector<uint64_t> ends;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    const BinaryView& view = all[row];
    if (!keeps) {
      out.push(BinaryView::empty());
      return;
    }
    if (view.is_inlined()) {
      out.push(BinaryView::make_view(view.inlined(), 0, 0));
      return;
    }
    place(ends, view.len());
    const ByteBuffer value = bytes_at(row);
    const auto buffer = static_cast<uint32_t>(ends.size() - 1);
    bytes[buffer].extend_from_slice(value.as_slice());
    out.push(BinaryView::make_ref(view.len(), value.data(), buffer, static_cast<uint32_t>(ends.back())));
    ends.back() += view.len();
  });
  std::vector<ByteBuffer> frozen;
  frozen.reserve(bytes.size());
  for (ByteBufferMut& b : bytes) frozen.push_back(std::move(b).freeze());
  return new_unchecked(std::move(out).freeze(), std::move(frozen), dtype(), std::move(validity));
}

}  // namespace tarnel
