#include "tarnel/array/arrays/varbinview/varbinview_build_views.hpp"

#include <array>
#include <cstring>
#include <type_traits>

namespace tarnel {

namespace {

// Signed lengths are sign-extended, so a negative one becomes a count far
// beyond any limit.
template <class P>
uint64_t byte_count(P length) {
  if constexpr (std::is_signed_v<P>) {
    return static_cast<uint64_t>(static_cast<int64_t>(length));
  } else {
    return static_cast<uint64_t>(length);
  }
}

[[noreturn]] void range_report(uint64_t start, uint64_t end, uint64_t len) {
  tarnel_stop(fmt::format("range end index {} out of range for slice of length {} (start {})", end, len, start));
}

// The bytes kept of the two words of a value of 0 to 12 bytes: a table, not
// a branch on the length, which varies from row to row.
struct InlineMasks {
  uint64_t low;
  uint32_t high;
};
constexpr std::array<InlineMasks, 13> kInlineMasks = [] {
  std::array<InlineMasks, 13> out{};
  for (uint32_t n = 0; n <= 12; ++n) {
    out[n].low = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
    out[n].high = n <= 8 ? 0 : n == 12 ? ~uint32_t{0} : (uint32_t{1} << (8 * (n - 8))) - 1;
  }
  return out;
}();

// The view of a value of at most 12 bytes at `value`, reading whole words:
// the caller guarantees 12 readable bytes there.
inline BinaryView inlined_view_from_words(const uint8_t* value, uint32_t n) {
  uint64_t low = 0;
  uint32_t high = 0;
  std::memcpy(&low, value, 8);
  std::memcpy(&high, value + 8, 4);
  low &= kInlineMasks[n].low;
  high &= kInlineMasks[n].high;
  const uint64_t first = uint64_t{n} | (low << 32);
  const uint64_t second = (low >> 32) | (uint64_t{high} << 32);
  BinaryView v;
  static_assert(sizeof(BinaryView) == 16);
  std::memcpy(v.bytes, &first, 8);
  std::memcpy(v.bytes + 8, &second, 8);
  return v;
}

// All bytes in one data buffer. The views are written straight into their
// buffer; short values away from the end are read as whole words.
template <class P>
BuiltViews one_buffer(uint32_t buffer_index, ByteBufferMut bytes, std::span<const P> lengths) {
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity_aligned(lengths.size(), Alignment(16));
  BinaryView* out = views.spare_capacity().data();
  const uint64_t total = bytes.len();
  const uint8_t* data = bytes.data();
  uint64_t offset = 0;
  for (P length : lengths) {
    const uint64_t n = byte_count(length);
    const uint64_t end = offset + n;
    if (end < offset || end > total) range_report(offset, end, total);
    if (n > BinaryView::MAX_INLINED_SIZE) {
      *out++ = BinaryView::make_ref(static_cast<uint32_t>(n), data + offset, buffer_index,
                                    static_cast<uint32_t>(offset));
    } else if (total - offset >= 12) {
      *out++ = inlined_view_from_words(data + offset, static_cast<uint32_t>(n));
    } else {
      *out++ = BinaryView::make_view({data + offset, n}, 0, 0);
    }
    offset = end;
  }
  views.set_len(lengths.size());
  BuiltViews out_views{{}, std::move(views).freeze()};
  if (!bytes.is_empty()) out_views.buffers.push_back(std::move(bytes).freeze());
  return out_views;
}

// Cuts at value boundaries whenever the next value would end past `limit`.
// The pieces share the frozen bytes; a piece that starts off the buffer's
// alignment records alignment 1 instead of being copied.
template <class P>
BuiltViews cut_buffers(uint32_t start_buffer_index, ByteBufferMut bytes, std::span<const P> lengths,
                       uint64_t limit) {
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity_aligned(lengths.size(), Alignment(16));
  const Alignment alignment = bytes.alignment();
  const ByteBuffer all = std::move(bytes).freeze();
  const uint64_t total = all.len();
  std::vector<ByteBuffer> buffers;
  auto piece = [&](uint64_t start, uint64_t end) {
    const Alignment a = start % alignment.bytes() == 0 ? alignment : Alignment(1);
    buffers.push_back(all.slice_with_alignment(start, end, a));
  };
  uint32_t buffer_index = start_buffer_index;
  uint64_t base = 0;    // start of the current data buffer in `all`
  uint64_t offset = 0;  // position in the current data buffer
  for (P length : lengths) {
    const uint64_t n = byte_count(length);
    if (n > limit) tarnel_stop("values cannot exceed max_buffer_len");
    if (offset + n > limit) {
      piece(base, base + offset);
      base += offset;
      offset = 0;
      ++buffer_index;
    }
    if (base + offset + n > total) range_report(base + offset, base + offset + n, total);
    const uint8_t* value = all.data() + base + offset;
    views.push(BinaryView::make_view({value, n}, buffer_index, static_cast<uint32_t>(offset)));
    offset += n;
  }
  if (base < total) piece(base, total);
  return BuiltViews{std::move(buffers), std::move(views).freeze()};
}

}  // namespace

template <class P>
BuiltViews build_views_with_limit(uint32_t start_buffer_index, ByteBufferMut bytes, std::span<const P> lengths,
                                  uint64_t limit) {
  if (bytes.len() <= limit) return one_buffer(start_buffer_index, std::move(bytes), lengths);
  return cut_buffers(start_buffer_index, std::move(bytes), lengths, limit);
}

template <class P>
BuiltViews build_views(uint32_t start_buffer_index, ByteBufferMut bytes, std::span<const P> lengths) {
  return build_views_with_limit(start_buffer_index, std::move(bytes), lengths, max_buffer_len);
}

#define TN_INSTANTIATE(P)                                                                                      \
  template BuiltViews build_views<P>(uint32_t, ByteBufferMut, std::span<const P>);                              \
  template BuiltViews build_views_with_limit<P>(uint32_t, ByteBufferMut, std::span<const P>, uint64_t);
TN_INSTANTIATE(uint8_t)
TN_INSTANTIATE(uint16_t)
TN_INSTANTIATE(uint32_t)
TN_INSTANTIATE(uint64_t)
TN_INSTANTIATE(int8_t)
TN_INSTANTIATE(int16_t)
TN_INSTANTIATE(int32_t)
TN_INSTANTIATE(int64_t)
#undef TN_INSTANTIATE

}  // namespace tarnel
