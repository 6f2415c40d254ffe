#pragma once
// How many chunks the steps of a write hand to each other at once. Each
// hand-over between tasks may wake a sleeping worker, which on a virtual
// machine takes about as long as a chunk's own work (tens of microseconds
// and more); handing a unit of consecutive chunks over together makes the
// wakes rare. The chunks are the same whatever the unit, and so is the file.

#include <cstddef>
#include <string_view>

#include <tarnel/session/session.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel {

struct HandOverUnit {
  static constexpr std::string_view type_path = "tarnel_layout::strategy::HandOverUnit";
  // Eight chunks of 8,192 rows, a zone each: 64K rows.
  size_t chunks = 8;

  void fmt_debug(DebugWriter& w) const;
};

// The session's unit, at least one chunk (eight when it sets none).
size_t hand_over_chunks(const TarnelSession& session);

}  // namespace tarnel
