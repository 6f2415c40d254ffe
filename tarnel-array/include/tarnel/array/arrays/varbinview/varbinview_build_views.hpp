#pragma once
// Views over values that lie back to back in one byte buffer, described by
// their lengths: the last step of every decoder whose natural output is
// lengths plus bytes (offset arrays, FSST). The bytes stay one data buffer
// up to `max_buffer_len`; a larger region is cut at value boundaries into
// buffers of at most that size, so every view offset stays below 2^31 and
// no value spans two buffers. No byte is copied.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

// The largest byte length of one data buffer and of one value.
inline constexpr uint64_t max_buffer_len = 2147483647;

struct BuiltViews {
  std::vector<ByteBuffer> buffers;
  Buffer<BinaryView> views;
};

// One view per length, in order; the first data buffer made here gets index
// `start_buffer_index`. The lengths must account for the bytes: a length past
// the bytes is a programming error (a stop), so callers holding lengths from
// input check them first. Instantiated for the eight integer types.
template <class P>
BuiltViews build_views(uint32_t start_buffer_index, ByteBufferMut bytes, std::span<const P> lengths);

// The same with another cut size (tests exercise the cutting with small sizes).
template <class P>
BuiltViews build_views_with_limit(uint32_t start_buffer_index, ByteBufferMut bytes, std::span<const P> lengths,
                                  uint64_t limit);

}  // namespace tarnel
