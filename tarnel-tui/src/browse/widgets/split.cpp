/*
 * Both splits get the part sizes along one axis from sizes, then lay the rectangles one after
 * another with the spacing between. sizes serves lengths and percentages in the order given, then
 * the Min parts; `left` holds the cells not yet handed out and caps each size.
 */
#include "browse/widgets/split.hpp"

#include <algorithm>

namespace tarnel::tui::browse {
namespace {

std::vector<uint16_t> sizes(uint16_t total, const std::vector<Constraint>& parts, uint16_t spacing) {
  std::vector<uint16_t> out(parts.size(), 0);
  const uint32_t gaps = parts.empty() ? 0 : uint32_t{spacing} * (parts.size() - 1);
  // Gaps wider than the area leave zero cells rather than wrapping around.
  uint32_t left = total > gaps ? total - gaps : 0;
  const uint32_t avail = left;
  size_t mins = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint32_t want = 0;
    switch (parts[i].kind) {
      case Constraint::Kind::Length: want = parts[i].value; break;
      // Taken of avail, not of left, so earlier parts do not change what a percentage means.
      case Constraint::Kind::Percent: want = avail * parts[i].value / 100; break;
      case Constraint::Kind::Min: ++mins; continue;
    }
    out[i] = static_cast<uint16_t>(std::min(want, left));
    left -= out[i];
  }
  // The flexible parts share what is left; the last takes the remainder.
  size_t seen = 0;
  const uint32_t share_total = left;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind != Constraint::Kind::Min) continue;
    ++seen;
    // Three Min parts of 0 sharing 10 cells get 3, 3 and 4.
    uint32_t share = seen == mins ? left : share_total / mins;
    // A larger minimum takes from later parts: Min 8 and Min 0 in 10 cells get 8 and 2.
    share = std::min(left, std::max<uint32_t>(share, parts[i].value));
    out[i] = static_cast<uint16_t>(share);
    left -= share;
  }
  // Percent parts absorb rounding so that percentages fill the area.
  if (mins == 0 && left > 0) {
    // The last Percent part takes it all: two of 50 in 81 cells become 40 and 41.
    for (size_t i = parts.size(); i-- > 0;) {
      if (parts[i].kind == Constraint::Kind::Percent) {
        out[i] = static_cast<uint16_t>(out[i] + left);
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Rect> split_vertical(const Rect& area, const std::vector<Constraint>& parts, uint16_t spacing) {
  std::vector<Rect> out;
  uint32_t y = area.y;
  for (uint16_t h : sizes(area.height, parts, spacing)) {
    out.push_back({area.x, static_cast<uint16_t>(y), area.width, h});
    y += h + spacing;
  }
  return out;
}

std::vector<Rect> split_horizontal(const Rect& area, const std::vector<Constraint>& parts, uint16_t spacing) {
  std::vector<Rect> out;
  uint32_t x = area.x;
  for (uint16_t w : sizes(area.width, parts, spacing)) {
    out.push_back({static_cast<uint16_t>(x), area.y, w, area.height});
    x += w + spacing;
  }
  return out;
}

}  // namespace tarnel::tui::browse
