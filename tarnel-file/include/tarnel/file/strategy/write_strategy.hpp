#pragma once
// The default chain of write strategies. From the root down: each top-level
// column goes through its override, if any; the validity of a nullable struct
// is collected, compressed and written by the leaf; every other column is
// re-chunked into zones of `row_block_size` rows whose statistics are
// compressed and written by the leaf, then dictionary-encoded where the
// default compressor finds that a dictionary pays, the values compressed with the full scheme list and the codes (and
// columns without a dictionary) re-chunked into blocks of at least 1 MiB,
// compressed without the integer dictionary scheme, buffered up to 2 MiB and
// written as chunked layouts of leaves.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tarnel/array/dtype/field_path.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/compressor/compressor.hpp"
#include "tarnel/layout/strategy.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/utils/parallelism.hpp"

namespace tarnel {

class WriteStrategyBuilder {
 public:
  // The default scheme list, no overrides, 8,192 rows per block, and a flat
  // leaf that allows the file's encodings: those of `session` (the patched
  // array only where it is switched on), or without a session the 32 stable ones.
  WriteStrategyBuilder();
  explicit WriteStrategyBuilder(const TarnelSession& session);

  WriteStrategyBuilder with_compressor(btrblocks::CompressorBuilder schemes) && {
    compressor_ = std::move(schemes);
    return std::move(*this);
  }
  // One compressor for every compressing step (no scheme is removed).
  WriteStrategyBuilder with_finished_compressor(compressor::CompressorRef compressor) && {
    compressor_ = std::move(compressor);
    return std::move(*this);
  }
  WriteStrategyBuilder with_field_writer(FieldPath path, LayoutStrategyRef strategy) && {
    field_writers_.emplace_back(std::move(path), std::move(strategy));
    return std::move(*this);
  }
  WriteStrategyBuilder with_row_block_size(uint64_t rows) && {
    row_block_size_ = rows;
    return std::move(*this);
  }
  WriteStrategyBuilder with_leaf_strategy(LayoutStrategyRef leaf) && {
    leaf_strategy_ = std::move(leaf);
    return std::move(*this);
  }
  // How many chunks are compressed at once: by default one per processor; a
  // caller whose runtime has fewer workers passes their number.
  WriteStrategyBuilder with_concurrency(size_t chunks) && {
    concurrency_ = std::max<size_t>(chunks, 1);
    return std::move(*this);
  }

  const std::vector<Id>& allowed_encodings() const { return allowed_encodings_; }

  // The chain as a table strategy. A row block size of 0 stops the program
  // ("must be non 0"), as do overlapping overrides.
  LayoutStrategyRef build() &&;

 private:
  std::variant<btrblocks::CompressorBuilder, compressor::CompressorRef> compressor_;
  std::vector<std::pair<FieldPath, LayoutStrategyRef>> field_writers_;
  uint64_t row_block_size_ = 8192;
  std::vector<Id> allowed_encodings_;
  std::optional<LayoutStrategyRef> leaf_strategy_;
  size_t concurrency_ = processor_count();
};

}  // namespace tarnel
