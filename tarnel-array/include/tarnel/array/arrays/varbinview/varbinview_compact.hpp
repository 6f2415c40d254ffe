#pragma once
// How much of each data buffer of a view array its rows still use, and the
// plan that a view builder with a utilization threshold makes from it when it
// takes over an array: keep a buffer whole, keep only its used range, or
// copy the values it holds and drop it.

#include <cstdint>
#include <optional>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

struct BlockUsage {
  uint32_t length = 0;  // the buffer's byte length
  uint64_t used = 0;    // bytes referenced by counted rows (a value counts once per row)
  uint32_t first_offset = UINT32_MAX;
  uint32_t end_offset = 0;

  double utilization() const { return length == 0 ? 0.0 : static_cast<double>(used) / length; }
  double range_utilization() const {
    return first_offset < end_offset ? static_cast<double>(used) / (end_offset - first_offset) : 0.0;
  }
};

// One usage per data buffer, counting the reference views of the rows that
// `counted` selects (the array's validity as a mask). Stops for a buffer
// longer than u32 allows.
std::vector<BlockUsage> buffer_utilizations(const VarBinViewArray& array, const Mask& counted);

// The plan for the data buffers of an appended array, one entry per buffer.
struct BuffersWithOffsets {
  // The buffer kept (whole or sliced to its used range); none: its values are copied.
  std::vector<std::optional<ByteBuffer>> buffers;
  // Per buffer, the amount subtracted from the offsets of views into it;
  // present only when some buffer was sliced.
  std::optional<std::vector<uint32_t>> offsets;
  bool any_rewrite = false;
  // Whether a counted row's value lies in a buffer that is not kept.
  bool copies_values = false;

  // Threshold 0 keeps every buffer whole without looking at the rows.
  static BuffersWithOffsets from_array(const VarBinViewArray& array, double threshold, const Mask& counted);
};

}  // namespace tarnel
