/*
 * Builds a view from a value, choosing by length between storing the bytes inside it and referring
 * to a data buffer, and prints either form.
 */
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"

#include <limits>

namespace tarnel {

// A value of at most 12 bytes is copied and the buffer index and offset are ignored; a longer one
// must already lie at that place.
BinaryView BinaryView::make_view(std::span<const uint8_t> value, uint32_t buffer_index, uint32_t offset) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) [[unlikely]]
    tarnel_stop("value length must fit in u32");
  const auto len = static_cast<uint32_t>(value.size());
  if (len > MAX_INLINED_SIZE) return make_ref(len, value.data(), buffer_index, offset);
  BinaryView v;
  std::memcpy(v.bytes, &len, 4);
  // An empty value may have a null pointer, which memcpy must not be given.
  if (len > 0) std::memcpy(v.bytes + 4, value.data(), len);
  return v;
}

void BinaryView::fmt_debug(DebugWriter& w) const {
  if (is_inlined()) {
    w.record("Inlined").field("size", len()).field_with("data", [&](DebugWriter& dw) {
      auto list = dw.list();
      for (uint8_t b : inlined()) list.entry(b);
      list.finish();
    }).finish();
    return;
  }
  w.record("Ref")
      .field("size", len())
      .field_with("prefix",
                  [&](DebugWriter& dw) {
                    auto list = dw.list();
                    for (int i = 0; i < 4; ++i) list.entry(prefix()[i]);
                    list.finish();
                  })
      .field("buffer_index", buffer_index())
      .field("offset", offset())
      .finish();
}

}  // namespace tarnel
