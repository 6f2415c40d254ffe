// Compaction of view data buffers: a cheap decision whether an array's data
// buffers are poorly used, and the usage scan and plan with which a view
// builder under a threshold keeps, trims or rewrites each buffer.
#include "tarnel/array/arrays/varbinview/varbinview_compact.hpp"

#include <limits>

#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Serves twice: as the share of referenced bytes below which an array is compacted, and as the
// threshold the builder then applies to each buffer.
constexpr double kCompactionThreshold = 0.5;

// Calls `f(row)` for every row that `counted` selects.
template <class F>
void for_each_counted(const Mask& counted, uint64_t len, F&& f) {
  // Both uniform masks are handled first, since only a mixed one is asked for its values.
  if (counted.all_false()) return;
  if (counted.all_true()) {
    for (uint64_t row = 0; row < len; ++row) f(row);
    return;
  }
  for (uint64_t row : counted.values()->indices()) f(row);
}

}  // namespace

// Sums up, per data buffer, how many bytes the counted views refer to and the range they span.
// Views sharing bytes are each added, so `used` can exceed the buffer's length.
std::vector<BlockUsage> buffer_utilizations(const VarBinViewArray& array, const Mask& counted) {
  const DataBuffers& buffers = array.buffers();
  std::vector<BlockUsage> usages(buffers->size());
  for (size_t i = 0; i < buffers->size(); ++i) {
    const size_t len = (*buffers)[i].len();
    if (len > std::numeric_limits<uint32_t>::max()) tarnel_stop("buffer sizes must fit in u32");
    usages[i].length = static_cast<uint32_t>(len);
  }
  std::span<const BinaryView> views = array.views();
  for_each_counted(counted, views.size(), [&](uint64_t row) {
    const BinaryView& view = views[row];
    // Inlined values use no data buffer, and their remaining bytes must not be read as a buffer
    // index.
    if (view.is_inlined()) return;
    if (view.buffer_index() >= usages.size()) {
      tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", usages.size(),
                              view.buffer_index()));
    }
    BlockUsage& usage = usages[view.buffer_index()];
    usage.used += view.len();
    usage.first_offset = std::min(usage.first_offset, view.offset());
    usage.end_offset = std::max(usage.end_offset, view.offset() + view.len());
  });
  return usages;
}

// Makes one entry per source buffer, in order, so buffer indices still match; an empty entry marks
// a buffer that is not kept.
BuffersWithOffsets BuffersWithOffsets::from_array(const VarBinViewArray& array, double threshold,
                                                  const Mask& counted) {
  const DataBuffers& buffers = array.buffers();
  BuffersWithOffsets plan;
  plan.buffers.reserve(buffers->size());
  // No usage can fall below zero, so the scan is skipped and every buffer is kept whole.
  if (threshold == 0.0) {
    for (const BufferHandle& b : *buffers) plan.buffers.emplace_back(BufferHandle(b).unwrap_host());
    return plan;
  }
  const std::vector<BlockUsage> usages = buffer_utilizations(array, counted);
  std::vector<uint32_t> starts(buffers->size(), 0);
  bool sliced = false;
  for (size_t i = 0; i < buffers->size(); ++i) {
    const BlockUsage& usage = usages[i];
    // No counted view needs these bytes, so the buffer is dropped without setting copies_values.
    if (usage.length == 0 || usage.used == 0) {
      plan.buffers.emplace_back();
      plan.any_rewrite = true;
    } else if (usage.utilization() >= threshold) {
      plan.buffers.emplace_back((*buffers)[i].expect_host());
    } else if (usage.range_utilization() >= threshold) {
      const ByteBuffer& whole = (*buffers)[i].expect_host();
      // A range starting off the buffer's alignment is kept at alignment 1, not copied.
      const Alignment alignment =
          usage.first_offset % whole.alignment().bytes() == 0 ? whole.alignment() : Alignment(1);
      plan.buffers.emplace_back(whole.slice_with_alignment(usage.first_offset, usage.end_offset, alignment));
      // Views still hold offsets into the whole buffer: with a slice from 400 to 520, offset 450
      // is byte 50 of the slice.
      starts[i] = usage.first_offset;
      sliced = true;
    } else {
      plan.buffers.emplace_back();
      plan.any_rewrite = true;
      plan.copies_values = true;
    }
  }
  // Left unset when nothing was sliced, as all starts would be zero.
  if (sliced) plan.offsets = std::move(starts);
  return plan;
}

// Tries the cheap tests first and scans the views only if they leave the matter open.
TarnelResult<VarBinViewArray> VarBinViewArray::compact_buffers(ExecutionCtx& ctx) const {
  const DataBuffers& data = buffers();
  if (data->empty()) return *this;
  if (data->size() > 65535) return compact_with_threshold(kCompactionThreshold, ctx);
  uint64_t total = 0;
  for (const BufferHandle& b : *data) total += b.len();
  // Buffers without bytes are all dropped by the plan; leaving here also keeps the division below
  // from having a zero divisor.
  if (total == 0) return compact_with_threshold(kCompactionThreshold, ctx);
  // Few bytes per row are not worth a scan. The division rounds down, so 1000 rows with 128999
  // bytes still count as 128. An array without rows goes on, refers to nothing and is compacted.
  if (len() > 0 && total / len() <= 128) return *this;
  TN_ASSIGN_OR_RETURN(Mask counted, validity().to_logical(len(), ctx));
  std::span<const BinaryView> all_views = views();
  uint64_t referenced = 0;
  for_each_counted(counted, all_views.size(), [&](uint64_t row) {
    if (!all_views[row].is_inlined()) referenced += all_views[row].len();
  });
  // With 1000000 bytes held and 400000 referenced the share is 0.4, so the array is rebuilt; at
  // exactly 0.5 it is returned as it is.
  if (static_cast<double>(referenced) / static_cast<double>(total) < kCompactionThreshold) {
    return compact_with_threshold(kCompactionThreshold, ctx);
  }
  return *this;
}

// Rebuilds the array through a builder, which gets the threshold at construction, before the views
// are appended.
TarnelResult<VarBinViewArray> VarBinViewArray::compact_with_threshold(double threshold, ExecutionCtx& ctx) const {
  VarBinViewBuilder builder(dtype(), len(), threshold);
  TN_TRY(builder.extend_from_varbinview(*this, ctx));
  return builder.finish_varbinview();
}

}  // namespace tarnel
