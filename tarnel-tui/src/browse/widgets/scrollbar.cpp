/*
 * Draws two end symbols with a track between them, on the last column or row of the clipped area.
 * The thumb's length follows from the viewport, and its start from the position's share of the
 * room left over.
 */
#include "browse/widgets/scrollbar.hpp"

#include <algorithm>

namespace tarnel::tui::browse {

void Scrollbar::render(const Rect& rect, CellBuffer& buffer, const ScrollbarState& state) const {
  const Rect area = rect.intersection(buffer.area());
  if (area.empty() || state.content_length == 0) return;
  const uint16_t length = vertical ? area.height : area.width;
  if (length <= 2) return;
  const uint64_t track_length = length - 2u;
  const uint64_t viewport = state.viewport_length == 0 ? track_length : state.viewport_length;
  // content_length is not zero here, so the subtraction cannot wrap.
  const uint64_t position = std::min(state.position, state.content_length - 1);
  // The thumb stands for the viewport within content plus viewport.
  const uint64_t total = state.content_length + viewport;
  // With a length of 12, content 30 and viewport 10, the track is 10 and the thumb 10 * 10 / 40 =
  // 2. Position 29 then starts it at 8, flush with the end.
  const uint64_t thumb_length = std::clamp<uint64_t>(track_length * viewport / total, 1, track_length);
  const uint64_t room = track_length - thumb_length;
  const uint64_t start = state.content_length <= 1 ? 0 : room * position / (state.content_length - 1);
  const auto put = [&](uint64_t i, const char* symbol) {
    if (vertical) {
      buffer.set_string(static_cast<uint16_t>(area.right() - 1), static_cast<uint16_t>(area.y + i), symbol, {});
    } else {
      buffer.set_string(static_cast<uint16_t>(area.x + i), static_cast<uint16_t>(area.bottom() - 1), symbol, {});
    }
  };
  put(0, begin);
  for (uint64_t i = 0; i < track_length; ++i) put(i + 1, i >= start && i < start + thumb_length ? thumb : track);
  put(length - 1u, end);
}

}  // namespace tarnel::tui::browse
