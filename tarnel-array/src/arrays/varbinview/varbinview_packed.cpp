// The one layout of a string array's bytes that follows from its rows: what
// the writer stores, so that a file does not depend on the buffers a
// producer, a slice or a join of pieces left the rows in.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_build_views.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// Calls `f(row, kept)` for every row while it returns true.
template <class F>
void for_each_row(const Mask& kept, uint64_t len, F&& f) {
  if (kept.all_true() || kept.all_false()) {
    for (uint64_t row = 0; row < len; ++row) {
      if (!f(row, kept.all_true())) return;
    }
    return;
  }
  const BitBuffer& bits = kept.values()->bit_buffer();
  for (uint64_t row = 0; row < len; ++row) {
    if (!f(row, bits.value(row))) return;
  }
}

// Where the next value of `len` bytes goes: the buffer being filled, or a
// new one where it would pass the largest buffer. `ends` holds each
// buffer's length so far.
void place(std::vector<uint64_t>& ends, uint32_t len) {
  if (ends.empty() || ends.back() + len > max_buffer_len) ends.push_back(0);
}

// An inlined view with nothing beyond its value (read as two words: this
// runs for every row the writer takes).
bool clean_inlined(const BinaryView& view) {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, view.bytes, 8);
  std::memcpy(&high, view.bytes + 8, 8);
  const auto len = static_cast<uint32_t>(low);
  if (len < 4) return (low >> (32 + 8 * len)) == 0 && high == 0;
  if (len == 4) return high == 0;
  return len == BinaryView::MAX_INLINED_SIZE || (high >> (8 * (len - 4))) == 0;
}

}  // namespace

std::optional<size_t> VarBinViewArray::packed_buffers(const Mask& kept) const {
  const DataBuffers& data = buffers();
  const std::span<const BinaryView> all = views();
  std::vector<uint64_t> ends;
  bool packed = true;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    const BinaryView& view = all[row];
    if (!keeps) return packed = view.is_empty_view();
    if (view.is_inlined()) return packed = clean_inlined(view);
    place(ends, view.len());
    packed = view.buffer_index() == ends.size() - 1 && view.offset() == ends.back();
    ends.back() += view.len();
    return packed;
  });
  // Every byte of the buffers is a kept value's; a producer may leave empty
  // buffers after them (DuckDB's views always have one).
  if (!packed || data->size() < ends.size()) return std::nullopt;
  for (size_t i = 0; i < data->size(); ++i) {
    if ((*data)[i].len() != (i < ends.size() ? ends[i] : 0)) return std::nullopt;
  }
  return ends.size();
}

VarBinViewArray VarBinViewArray::packed(const Mask& kept, Validity validity) const {
  if (const std::optional<size_t> used = packed_buffers(kept)) {
    // Laid out already: only the empty buffers after the values go.
    std::vector<BufferHandle> values(buffers()->begin(), buffers()->begin() + static_cast<std::ptrdiff_t>(*used));
    return new_handle_unchecked(views_handle(), make_data_buffers(std::move(values)), dtype(), std::move(validity));
  }
  const std::span<const BinaryView> all = views();
  std::vector<uint64_t> sizes;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    if (!keeps || all[row].is_inlined()) return true;
    place(sizes, all[row].len());
    sizes.back() += all[row].len();
    return true;
  });
  std::vector<ByteBufferMut> bytes;
  bytes.reserve(sizes.size());
  for (const uint64_t size : sizes) bytes.push_back(ByteBufferMut::with_capacity(size));
  // Where the bytes are read from; values lying back to back there (a
  // producer's or a piece's buffer) are copied as one run.
  std::vector<const uint8_t*> sources;
  sources.reserve(buffers()->size());
  for (const BufferHandle& buffer : *buffers()) {
    const ByteBuffer* host = buffer.as_host();
    TN_ASSERT(host != nullptr, "strings are laid out anew on the host");
    sources.push_back(host->data());
  }
  const uint8_t* run = nullptr;
  uint64_t run_len = 0;
  uint32_t run_buffer = 0;
  const auto flush = [&] {
    if (run_len != 0) bytes[run_buffer].extend_from_slice(std::span<const uint8_t>(run, run_len));
    run_len = 0;
  };
  BufferMut<BinaryView> out = BufferMut<BinaryView>::with_capacity_aligned(len(), Alignment(16));
  std::vector<uint64_t> ends;
  for_each_row(kept, len(), [&](uint64_t row, bool keeps) {
    const BinaryView& view = all[row];
    if (!keeps) {
      out.push(BinaryView::empty());
      return true;
    }
    if (view.is_inlined()) {
      out.push(BinaryView::make_view(view.inlined(), 0, 0));
      return true;
    }
    place(ends, view.len());
    const uint8_t* value = sources[view.buffer_index()] + view.offset();
    const auto buffer = static_cast<uint32_t>(ends.size() - 1);
    if (buffer != run_buffer || run + run_len != value) {
      flush();
      run = value;
      run_buffer = buffer;
    }
    run_len += view.len();
    out.push(BinaryView::make_ref(view.len(), view.prefix(), buffer, static_cast<uint32_t>(ends.back())));
    ends.back() += view.len();
    return true;
  });
  flush();
  std::vector<ByteBuffer> frozen;
  frozen.reserve(bytes.size());
  for (ByteBufferMut& b : bytes) frozen.push_back(std::move(b).freeze());
  return new_unchecked(std::move(out).freeze(), std::move(frozen), dtype(), std::move(validity));
}

}  // namespace tarnel
