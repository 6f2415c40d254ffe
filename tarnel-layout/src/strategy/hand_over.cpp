/*
 * Looks up in the session how many chunks are handed over at once, with the default `HandOverUnit`
 * as fallback.
 */
#include "tarnel/layout/strategy/hand_over.hpp"

#include <algorithm>

namespace tarnel {

void HandOverUnit::fmt_debug(DebugWriter& w) const { w.record("HandOverUnit").field("chunks", chunks).finish(); }

size_t hand_over_chunks(const TarnelSession& session) {
  // A configured 0 counts as 1, so callers may divide by the result.
  if (auto unit = session.get_opt<HandOverUnit>()) return std::max<size_t>((*unit)->chunks, 1);
  return HandOverUnit{}.chunks;
}

}  // namespace tarnel
