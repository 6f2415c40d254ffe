#include <span>
#include <vector>

#include "distinct_counter.hpp"
#include "tarnel/array/arrays/varbinview/inlined_words.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/hasher.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {
namespace {

// Inlined values are hashed as their two words, longer ones byte by byte; a
// value of either kind meets only values of its own length, so the two hashes
// need not agree.
uint64_t inlined_hash(const InlinedWords& words) {
  return hash_inlined_words(words, 0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL);
}

uint64_t bytes_hash(std::span<const uint8_t> bytes) {
  Hasher h;
  h.write_bytes(bytes);
  return h.finish();
}

}  // namespace

TarnelResult<StringStats> StringStats::generate_opts(const VarBinViewArray& array, DistinctCounting counting,
                                                     ExecutionCtx& ctx) {
  using stats_detail::to_u32;
  StringStats stats;
  TN_ASSIGN_OR_RETURN(uint64_t nulls, array.array().invalid_count(ctx));
  if (counting != DistinctCounting::None) {
    // The key of a view is a hash of its whole value. Keyed by the length and
    // the first four bytes, values that share a prefix ("user…@", "https://")
    // counted as a few, and every chunk of such a column was dictionary-encoded
    // as a sample (its values' table trained) to learn that nearly every value
    // differs.
    const std::span<const BinaryView> views = array.views();
    std::vector<const uint8_t*> blocks;
    blocks.reserve(array.buffers()->size());
    for (const BufferHandle& handle : *array.buffers()) {
      const ByteBuffer* host = handle.as_host();
      if (host == nullptr) tarnel_stop("expected host buffer");
      blocks.push_back(host->data());
    }
    // Null rows are one value, key 0, whatever their views hold.
    TN_ASSIGN_OR_RETURN(Mask valid, stats_detail::validity_mask(array.array(), ctx));
    const bool all_null = valid.all_false();
    const BitBuffer* valid_bits = valid.all_true() || all_null ? nullptr : &valid.values()->bit_buffer();
    stats_detail::DistinctCounter<uint64_t> counter(views.size() / 2);
    const uint64_t limit = distinct_count_limit(views.size(), counting);
    for (uint64_t i = 0; i < views.size(); ++i) {
      const BinaryView& view = views[i];
      if (all_null || (valid_bits != nullptr && !valid_bits->value(i))) {
        counter.add(0);
      } else {
        counter.add(view.is_inlined() ? inlined_hash(inlined_words(view))
                                      : bytes_hash({blocks[view.buffer_index()] + view.offset(), view.len()}));
      }
      if (counter.size() > limit) break;
    }
    TN_ASSIGN_OR_RETURN(stats.estimated_distinct_count, to_u32(counter.size()));
  }
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(nulls));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(array.len() - nulls));
  return stats;
}

}  // namespace tarnel::compressor
