// Some rows of a zstd node read by parts: only the frames holding the rows
// (and the dictionary) are fetched, decompressed, and the rows' values
// written as one new frame. A row's value is found by its rank among the
// valid rows, which a node with a validity child cannot give without the
// whole child: such nodes are read whole.
#include <algorithm>
#include <cstring>

#include <zstd.h>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "zstd_decompress.hpp"
#include "zstd_errors.hpp"
#include "zstd_row_fetch.hpp"
#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

namespace {

// Answers a row fetch in two calls: zstd_ranges names the buffers to load, and zstd_cut turns them
// into a smaller node. Both work out the same Plan from the node, and zstd_cut reads the buffers
// in the order zstd_ranges listed them, so the two must keep the same order and conditions. A row
// number serves directly as the rank of its value, and the rows must be in ascending order.
constexpr int32_t kCutLevel = 1;

TarnelResult<DType> no_child(const DType&, size_t) {
  return TarnelError::other("zstd rows are found through the whole validity");
}

struct Plan {
  ZstdMetadata metadata;
  size_t first_frame_buffer = 0;          // 1 with a dictionary
  std::vector<size_t> frames;             // needed frames, in order
  std::vector<uint64_t> frame_first_rank;  // of every frame
  uint64_t width = 1;
};

TarnelResult<Plan> plan_of(const RowFetchInput& node) {
  Plan plan;
  if (!node.metadata.empty()) {
    TN_ASSIGN_OR_RETURN(plan.metadata, ZstdMetadata::decode(node.metadata));
  }
  plan.first_frame_buffer = plan.metadata.dictionary_size != 0 ? 1 : 0;
  const size_t n_frames = plan.metadata.frames.size();
  // An exact match makes each frame index plus first_frame_buffer a valid buffer index in the
  // steps that follow.
  if (node.buffer_lengths.size() != n_frames + plan.first_frame_buffer) {
    return TarnelError::other("zstd node's buffers do not match its frames");
  }
  plan.width = value_width(node.dtype);
  uint64_t rank = 0;
  for (const ZstdFrameMetadata& frame : plan.metadata.frames) {
    // The rank is stored before the count is added, so frames of 4, 4 and 2 values give 0, 4 and
    // 8.
    plan.frame_first_rank.push_back(rank);
    const uint64_t count = frame.n_values != 0 ? frame.n_values : frame.uncompressed_size / plan.width;
    if (__builtin_add_overflow(rank, count, &rank)) return TarnelError::other("zstd frame value counts overflow");
  }
  // Ensures that each row below the node's length falls in some frame; spare values are accepted.
  if (rank < node.len) return TarnelError::other("zstd frames hold fewer values than the node has rows");
  for (uint64_t row : node.rows) {
    // Finds the first frame starting after the row and steps back one. For row 5 and first ranks
    // 0, 4 and 8 it stops at index 2, so the row is in frame 1.
    const auto it = std::upper_bound(plan.frame_first_rank.begin(), plan.frame_first_rank.end(), row);
    const size_t frame = static_cast<size_t>(it - plan.frame_first_rank.begin()) - 1;
    // Looking only at the last entry removes duplicates because rows of one frame stand next to
    // each other.
    if (plan.frames.empty() || plan.frames.back() != frame) plan.frames.push_back(frame);
  }
  return plan;
}

TarnelResult<std::vector<BufferRange>> zstd_ranges(const RowFetchInput& node, size_t round,
                                                   std::span<const BufferHandle>) {
  // Everything needed is known from the metadata, so the first round asks for it all and later
  // rounds add nothing.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(Plan plan, plan_of(node));
  std::vector<BufferRange> out;
  // The dictionary is skipped when no frame is needed; zstd_cut repeats this condition to know
  // whether the first fetched buffer is the dictionary.
  if (plan.first_frame_buffer == 1 && !plan.frames.empty()) out.push_back(BufferRange{0, 0, node.buffer_lengths[0]});
  for (size_t frame : plan.frames) {
    const size_t buffer = frame + plan.first_frame_buffer;
    out.push_back(BufferRange{buffer, 0, node.buffer_lengths[buffer]});
  }
  return out;
}

// The byte range of every value in decompressed frame bytes, from `first_rank` on.
TarnelResult<std::vector<std::pair<uint64_t, uint64_t>>> value_spans(const ByteBuffer& bytes, uint64_t width,
                                                                     bool prefixed, uint64_t count) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Fixed-width values all take width bytes. A prefixed value's span includes its 4-byte length,
    // so "ab" followed by an empty string gives (0, 6) and (6, 4), and copied spans are already in
    // the layout of a frame.
    uint64_t len = width;
    uint64_t start = at;
    if (prefixed) {
      if (at > bytes.len() || bytes.len() - at < 4) return TarnelError::other("corrupted zstd length");
      uint32_t value_len = 0;
      std::memcpy(&value_len, bytes.data() + at, 4);
      len = uint64_t{4} + value_len;
    }
    // Earlier spans all ended within the bytes, so the subtraction does not wrap.
    if (len > bytes.len() - start) return TarnelError::other("zstd frame holds fewer values than its metadata says");
    out.emplace_back(start, len);
    at = start + len;
  }
  return out;
}

// Handles one frame at a time, wrapping it in a ZstdData of its own so that decompress_frames can
// do the checks and the decompression. Only the gathered values outlive a frame's turn.
TarnelResult<RowFetchParts> zstd_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(Plan plan, plan_of(node));
  ZstdData needed;
  size_t next = 0;
  if (plan.first_frame_buffer == 1 && !plan.frames.empty()) {
    TN_ASSIGN_OR_RETURN(ByteBuffer dictionary, fetched[next++].try_to_host());
    needed.dictionary = std::move(dictionary);
  }
  const bool prefixed = !node.dtype.is_primitive();
  std::vector<uint8_t> gathered;
  size_t row_index = 0;
  for (size_t frame : plan.frames) {
    if (next >= fetched.size()) return TarnelError::other("zstd row fetch is missing a frame");
    TN_ASSIGN_OR_RETURN(ByteBuffer bytes, fetched[next++].try_to_host());
    needed.frames = {std::move(bytes)};
    needed.metadata.frames = {plan.metadata.frames[frame]};
    FrameSelection selection;
    // The index is 0 because needed holds just the current frame, whatever its place in the node.
    selection.frames = {0};
    selection.total_bytes = plan.metadata.frames[frame].uncompressed_size;
    TN_ASSIGN_OR_RETURN(ByteBuffer values, decompress_frames(needed, selection, plan.width));
    const uint64_t first = plan.frame_first_rank[frame];
    uint64_t last_row = first;
    // Looks for the last wanted row in this frame, so that spans are worked out no further than
    // needed. The final frame has no successor and takes the rows that remain. For frames of 4, 4
    // and 2 values and rows 1, 5 and 6, frame 1 starts at rank 4, last_row is 6 and three spans
    // are made.
    for (size_t k = row_index; k < node.rows.size() && (frame + 1 >= plan.frame_first_rank.size() ||
                                                        node.rows[k] < plan.frame_first_rank[frame + 1]);
         ++k) {
      last_row = node.rows[k];
    }
    TN_ASSIGN_OR_RETURN(auto spans, value_spans(values, plan.width, prefixed, last_row - first + 1));
    // row_index carries on from frame to frame, so values are gathered in the order of the rows.
    while (row_index < node.rows.size() && node.rows[row_index] <= last_row) {
      const auto [start, len] = spans[node.rows[row_index] - first];
      gathered.insert(gathered.end(), values.data() + start, values.data() + start + len);
      ++row_index;
    }
  }

  ZstdMetadata metadata;
  RowFetchParts parts;
  if (!gathered.empty() || !node.rows.empty()) {
    std::vector<uint8_t> frame(ZSTD_compressBound(gathered.size()));
    TN_ASSIGN_OR_RETURN(size_t written,
                        zstd_check(ZSTD_compress(frame.data(), frame.size(), gathered.data(), gathered.size(),
                                                 kCutLevel)));
    frame.resize(written);
    // The new frame is compressed without the dictionary, so no dictionary size is set. The value
    // count is recorded because the byte size alone cannot give it for strings.
    metadata.frames.push_back(ZstdFrameMetadata{.uncompressed_size = gathered.size(), .n_values = node.rows.size()});
    parts.buffers.emplace_back(Buffer<uint8_t>::copy_from(std::span<const uint8_t>(frame)));
  }
  parts.metadata = encode_zstd_metadata(metadata);
  return parts;
}

constexpr RowFetchHook kZstdRowFetch{"Zstd", no_child, zstd_ranges, zstd_cut};

}  // namespace

void register_zstd_row_fetch(const EncodingTables& tables) { tables.row_fetch(Zstd::id(), kZstdRowFetch); }

}  // namespace tarnel::zstd
