#pragma once
// `RowFetch`: some rows of a serialized array whose flatbuffer is at hand and
// whose data region lies elsewhere (a segment), read as byte ranges of that
// region instead of the whole. The caller does the reading, in rounds:
//
//     auto ranges = fetch.next_round();
//     while (!ranges.empty()) { read them; fetch.supply(bytes); ranges = fetch.next_round(); }
//     fetch.build();
//
// Every node of the tree must have a `RowFetchHook` (else `plan` gives none).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/session/array_context.hpp"

namespace tarnel {

// Bytes [offset, offset + length) of a data region.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class RowFetch {
 public:
  // Ranges of one round closer than this (or than 1/64 of a smaller data
  // region) are read as one.
  static constexpr uint64_t kMergeGap = 4096;

  // The plan for `rows` (sorted, distinct, below `len`) of the array that
  // `flatbuffer` describes as `dtype` of `len` rows; none when a node's
  // encoding has no hook.
  static TarnelResult<std::optional<RowFetch>> plan(const ByteBuffer& flatbuffer, const ReadContext& context,
                                                    const TarnelSession& session, const DType& dtype, uint64_t len,
                                                    std::vector<uint64_t> rows);

  // The length of the whole data region the flatbuffer describes.
  uint64_t region_len() const { return region_len_; }
  // The ranges of the region this round reads, by offset, merged; none once
  // every node has its bytes.
  TarnelResult<std::vector<ByteRange>> next_round();
  // The bytes of the ranges of the last `next_round`, in its order.
  TarnelResult<void> supply(std::span<const BufferHandle> bytes);
  // The array of just the rows, once no range is left.
  TarnelResult<ArrayRef> build() const;

  RowFetch(RowFetch&&) noexcept;
  RowFetch& operator=(RowFetch&&) noexcept;
  ~RowFetch();

 private:
  struct Node;
  class Planner;
  RowFetch(std::vector<uint64_t> rows, TarnelSession session);
  // Whether node `index` and all below it have every range they asked for.
  bool subtree_done(size_t index) const;
  // Whether each child of node `index` planned so far has.
  bool children_done(size_t index) const;
  // Node `index` rebuilt for its rows, its children first.
  TarnelResult<ArrayRef> build_node(size_t index) const;
  // The children of node `index`, each rebuilt for its rows.
  TarnelResult<std::vector<ArrayRef>> build_children(size_t index) const;
  // Node `index`'s ranges of this round into `wanted`, after planning the
  // children it plans later once those before them are fetched.
  TarnelResult<void> visit(size_t index, std::vector<ByteRange>& wanted);

  std::vector<Node> nodes_;  // the root first, every child after its parent
  std::unique_ptr<Planner> planner_;
  std::vector<uint64_t> rows_;
  TarnelSession session_;
  uint64_t region_len_ = 0;
  std::vector<ByteRange> asked_;  // the last round's merged ranges
  std::vector<ByteRange> wanted_;  // a round's ranges before merging, kept for its memory
};

}  // namespace tarnel
