/*
 * Builds the tree of layout strategies that a table is written through. The tree is assembled from
 * the leaf upwards, because each strategy takes its children when it is made, so data meets the
 * stages in the reverse of the source order: table, zone-sized repartition, zones, dictionary, 1
 * MiB repartition, compression, buffer, chunked layout, leaf. The one leaf also serves the
 * dictionary values, zone statistics and validity.
 */
#include "tarnel/file/strategy/write_strategy.hpp"

#include <unordered_set>

#include "tarnel/error/stop.hpp"
#include "tarnel/file/strategy/file_encoding_ids.hpp"
#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/dict/dict_strategy.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "tarnel/layout/strategy/buffered.hpp"
#include "tarnel/layout/strategy/collect.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"
#include "tarnel/layout/strategy/repartition.hpp"
#include "tarnel/layout/strategy/table.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// Every statistic kind, in their order.
std::vector<Stat> all_stats() {
  return {Stat::IsConstant, Stat::IsSorted, Stat::IsStrictSorted,          Stat::Max,     Stat::Min,
          Stat::Sum,        Stat::NullCount, Stat::UncompressedSizeInBytes, Stat::NaNCount};
}

// The options are fixed by build(), whose assertion has already ruled out a zero row multiple, so
// an error here is a broken precondition and not a result to hand on.
LayoutStrategyRef repartition(LayoutStrategyRef child, RepartitionOptions options) {
  return tarnel_expect(RepartitionStrategy::try_new(std::move(child), options), "must be non 0");
}

}  // namespace

// With no session to ask, the allowed encodings leave out the patched one.
WriteStrategyBuilder::WriteStrategyBuilder()
    : compressor_(btrblocks::default_scheme_list()), allowed_encodings_(file_encoding_ids(false)) {}

WriteStrategyBuilder::WriteStrategyBuilder(const TarnelSession& session)
    : compressor_(btrblocks::default_scheme_list()), allowed_encodings_(file_encoding_ids(session)) {}

// Callable only on an rvalue: the field writers are moved into the table at the end, which leaves
// the builder spent.
LayoutStrategyRef WriteStrategyBuilder::build() && {
  TN_ASSERT(row_block_size_ != 0, "must be non 0");
  // Every chunk ends as a flat layout of the file's encodings unless a caller
  // chose another leaf.
  const LayoutStrategyRef leaf =
      leaf_strategy_ ? *leaf_strategy_
                     : std::make_shared<FlatLayoutStrategy>(FlatLayoutStrategy().with_allowed_encodings(
                           std::unordered_set<Id>(allowed_encodings_.begin(), allowed_encodings_.end())));
  const size_t n = concurrency_;

  const DictLayoutOptions dict_options{kMiB, 65535};
  compressor::CompressorRef without_int_dict, full, dict_probe;
  if (const auto* schemes = std::get_if<btrblocks::CompressorBuilder>(&compressor_)) {
    // Only the codes and fallback path goes without the integer dictionary scheme. Values, zone
    // statistics and validity use the full list.
    without_int_dict = schemes->without_scheme(compressor::kIntDictSchemeId).build();
    full = schemes->build();
    // The dictionary layout decides with the default schemes, whatever list
    // the strategy was given.
    dict_probe = btrblocks::default_compressor();
  } else {
    // A ready-made compressor fills all three roles as given, with no scheme taken out.
    without_int_dict = full = dict_probe = std::get<compressor::CompressorRef>(compressor_);
  }

  // Chunks of at least 1 MiB, compressed without an integer dictionary,
  // buffered up to 2 MiB into chunked layouts of leaves. Codes and fallback
  // share this one compressing step (and its buffer).
  const auto buffered = std::make_shared<BufferedStrategy>(std::make_shared<ChunkedLayoutStrategy>(leaf), 2 * kMiB);
  const auto compressed_blocks = std::make_shared<CompressingStrategy>(buffered, without_int_dict, all_stats(), n);
  // With 8-byte values and a row block of 8192 rows, 1 MiB is 131,072 rows, which is exactly 16
  // row blocks.
  const RepartitionOptions blocks{.target_block_bytes = kMiB, .min_block_bytes = kMiB,
                                  .row_multiple = row_block_size_, .canonicalize = true};
  const LayoutStrategyRef codes = repartition(compressed_blocks, blocks);
  const LayoutStrategyRef fallback = repartition(compressed_blocks, blocks);
  const auto values = std::make_shared<CompressingStrategy>(leaf, full, all_stats(), n);
  const auto dict = std::make_shared<DictStrategy>(codes, values, fallback, dict_probe, dict_options);

  const auto zone_stats = std::make_shared<CompressingStrategy>(leaf, full, all_stats(), n);
  // The zone length must equal the row multiple of the repartition placed in front below, or a
  // chunk arriving here would not be one zone.
  const auto zoned = std::make_shared<ZonedStrategy>(dict, zone_stats, ZonedStrategyOptions{.zone_len = row_block_size_});
  // Zones of exactly `row_block_size` rows.
  const LayoutStrategyRef columns =
      repartition(zoned, RepartitionOptions{
                             .target_block_bytes = std::nullopt, .row_multiple = row_block_size_, .canonicalize = false});

  const auto validity = std::make_shared<CollectStrategy>(std::make_shared<CompressingStrategy>(leaf, full, all_stats(), n));
  TableStrategy table(validity, columns);
  // Each override consumes the table and returns the changed one, so the result has to be assigned
  // back before the next round.
  for (auto& [path, strategy] : field_writers_) table = std::move(table).with_override(std::move(path), std::move(strategy));
  return std::make_shared<TableStrategy>(std::move(table));
}

}  // namespace tarnel
